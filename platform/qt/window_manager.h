// What the kit asks of the X server and its window manager beyond what Qt
// offers: a title-bar move that starts only while the button is really down,
// counts from where it went down, and can be taken back; the window
// manager's state as it is now, and as Qt follows it; a new size without a
// place; word of a maximise that the window manager did not carry out.
#pragma once

#include <QPoint>
#include <QSize>
#include <functional>

class QWidget;
class QWindow;

namespace kit {

enum class MoveHandOver {
  kHandedOver,  // the window manager moves the window until the button goes up
  kButtonUp,    // the button is already up: nothing to move
  kNotOffered,  // no window manager moves windows here: the window moves itself
};

// Hands the move of `window` to the window manager, as from `pressedAt` (the
// global place where the left button went down), if that button is still
// down as the X server has it now. Where the platform is not X11 it asks Qt
// to start the window manager's move instead.
MoveHandOver HandOverMove(QWindow* window, QPoint pressedAt);

// Cancels a move handed over whose button went up before the window manager
// took the pointer: it would otherwise move the window with no button held.
void CancelMove(QWindow* window);

// Whether the window manager has made the top-level `window` full-screen or
// maximised, as the X server has it now: it sets that state right after it
// has grown the window, and Qt learns of it only later.
bool GrownByWindowManager(QWidget* window);

// Asks for a new size of the top-level `window` and nothing else: Qt's own
// resize of a window also sends the place that Qt knows, which lags behind
// a window manager's moves, and takes back a window manager's state.
void RequestSize(QWidget* window, QSize size);

// Makes Qt follow every change of a window's full-screen and maximised state
// that the window manager makes. Called once the application exists; later
// calls do nothing.
void FollowWindowManagerState();

// Calls `refused` on the UI thread if the window manager, once it has handled
// everything asked of it before this call (a maximise of `window` among
// that), has left the window neither maximised nor full-screen. Some window
// managers never maximise a window whose size was fixed when it appeared,
// some never maximise at all. Where the platform is not X11, the platform
// carries a maximise out itself and `refused` is never called.
void WhenMaximiseRefused(QWidget* window, std::function<void()> refused);

}  // namespace kit
