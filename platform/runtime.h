// The run time: start and exit, windows loaded from a window layout, the
// message loop, control properties, and a few small services.
//
// Windows and controls are addressed by identifiers; a control's settings
// by a property index (0-7 common to every control, 8 and up the kind's own).
// Property reads and writes may come from any thread: the values live in a
// store under a lock that the widgets mirror on the UI thread, so a write is
// visible to the next read at once, from whatever thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/text.h"

// ---- window layouts ------------------------------------------------------

enum class UnitKind {
  Frame,        // the skinned window frame: title bar, icon, three buttons
  Button,
  RadioButton,
  EditBox,
  Label,
  ProgressBar,
  Picture,
};

struct FontSpec {
  const char* face = nullptr;  // GBK face name; nullptr: the kit's default font
  int pixelSize = 0;           // em height in pixels
};

struct UnitLayout {
  const char* role;  // the name tests and messages use
  uint32_t id;
  UnitKind kind;
  uint32_t parent;   // a window or another unit
  int left, top, width, height;
  const char* text;  // GBK caption, content or title; nullptr for none
  FontSpec font;
  int32_t value;     // first position, selected state, or the picture's display mode
  bool multiLine = false;
  bool readOnly = false;
  bool verticalScrollBar = false;
  const char* picture = nullptr;  // resource path of the picture or icon
  const char* skin = nullptr;     // resource folder of the frame's title-bar button images
  void (*onEvent0)() = nullptr;   // the handler bound to event 0 (the click)
};

struct WindowLayout {
  uint32_t id;
  const char* caption;  // GBK
  int width, height;    // outer size
  bool centred;
  bool escCloses;
  const char* icon;     // resource path
  void (*onCreated)();  // event 0: created, raised before the window is shown
  std::vector<UnitLayout> units;  // in stacking order, the first on top
};

// The program's window layouts; the program supplies them.
const std::vector<WindowLayout>& ProgramWindowLayouts();

// ---- start and exit --------------------------------------------------------

// The program's start routine; the platform's start-up code creates the
// application and calls it once on the main thread. Its result is the exit code.
int ProgramStart();


// Finishes the run time's start: the current directory becomes the folder of
// the program file and the window layouts are checked.
void RuntimeInit();
// Appends `routine` to the exit routines unless it is there already; they
// run once each, in order, on the main thread at normal exit.
void AddExitRoutine(void (*routine)());
// Creates the window hidden, then its controls, raises its created event and
// shows it. A window that the layouts lack is a fatal error.
void LoadWindow(uint32_t windowId);
// Dispatches window events until the last window is closed; returns at once
// when none is open.
void RunMessageLoop();
// The fatal stop, on any thread: writes the error text to stderr (as UTF-8),
// has the UI thread show it in the box captioned "错误", skips the exit
// routines and ends the process with code -1. The exit steps (the windows
// released) run only when the stop comes on the UI thread. Should the UI
// thread not come, or stand still, the process still ends, without a box.
[[noreturn]] void FatalRuntimeError(const Text& message, int32_t code = 0);
// The text that FatalRuntimeError shows, in GBK.
std::string FatalRuntimeErrorText(const Text& message, int32_t code);
// The same stop given the box's whole GBK text. Until the text is on its way
// to the box it allocates nothing through operator new, so that a failed
// allocation can end in it.
[[noreturn]] void FatalStop(std::string_view text);

// ---- control properties ----------------------------------------------------

using PropertyValue = std::variant<int32_t, Text>;

// A property's value: an integer (a radio's selected state as 1 or 0) or a
// text (an empty one read back as the missing text). `part` -1 asks for the
// whole value. A window that is not loaded is a fatal error on the UI thread;
// on another thread the read gives 0 or the missing text once the window has
// been closed.
PropertyValue ReadProperty(uint32_t window, uint32_t control, int index, int part);
void WriteProperty(uint32_t window, uint32_t control, int index, int part, const PropertyValue& value);
inline int32_t ReadIntProperty(uint32_t window, uint32_t control, int index) {
  const PropertyValue value = ReadProperty(window, control, index, -1);
  return std::holds_alternative<int32_t>(value) ? std::get<int32_t>(value) : 0;
}
inline Text ReadTextProperty(uint32_t window, uint32_t control, int index) {
  PropertyValue value = ReadProperty(window, control, index, -1);
  return std::holds_alternative<Text>(value) ? std::move(std::get<Text>(value)) : Text();
}

// The property store's lock: recursive, so that property calls made while
// holding it take it again. A thread that ends in a fatal stop lets go of it,
// so that the rest of the stop never waits for a thread that will not return.
class PropertyMutex {
 public:
  void lock();
  void unlock();
};

// Holds the property store for a sequence of reads and writes that must not
// interleave with another thread's (read the log, join, write it back).
std::unique_lock<PropertyMutex> LockProperties();

// Whether the window is loaded and not yet closed.
bool IsWindowLoaded(uint32_t window);

// ---- small services ------------------------------------------------------------

// The low 32 bits of the size of the file at the GBK path; -1 when there is
// no such file.
int32_t FileSizeOf(const Text& path);
