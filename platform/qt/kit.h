// The skinned control kit on Qt Widgets: a borderless top-level window that
// the kit paints whole, and one widget per unit of the window layout.
#pragma once

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>

#include "platform/runtime.h"

namespace kit {

class FrameView;

// Sets the kit up once: compiled-in pictures and font substitutions.
void Init();
// The kit's font for a layout font; the kit default when it names no face.
QFont Font(const FontSpec& wanted);

class KitWindow : public QWidget {
 public:
  // Creates the window hidden, centred on the screen, with its controls
  // holding their first values. A layout whose units cannot be built is a
  // fatal error.
  explicit KitWindow(const WindowLayout& layout);
  ~KitWindow() override;

  uint32_t Id() const { return layout_.id; }
  // From here on the controls' events reach their handlers.
  void StartDelivering() { delivering_ = true; }
  QWidget* Control(uint32_t id) const;
  FrameView* Frame() const { return frame_; }

  // A click on a unit (pressed and released over it with the left button).
  void Clicked(const UnitLayout& unit);
  // The frame's maximise button: maximises the window, or gives it its
  // layout size back. Outside its own maximise the window keeps that size.
  void ToggleMaximised();

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QSize LayoutSize() const { return QSize(layout_.width, layout_.height); }
  void KeepLayoutSize();
  // Outside a maximise or full-screen: keeps the layout size, or asks for
  // it back when another size came.
  void HoldLayoutSize();

  const WindowLayout& layout_;
  std::map<uint32_t, QWidget*> controls_;
  FrameView* frame_ = nullptr;
  bool delivering_ = false;
  bool ownMaximise_ = false;  // maximised by the frame's button
  int maximisesAsked_ = 0;    // presses of the frame's button that asked for a maximise
};

// Runs the handler bound to an event of a unit (or of the window itself).
void Raise(uint32_t window, uint32_t unit, void (*handler)());
std::function<void(uint32_t window, uint32_t unit, int event)>& EventObserver();

// The loaded window of that identifier, or nullptr.
KitWindow* LoadedWindow(uint32_t id);
// Every window that still exists, loaded or not yet deleted.
std::map<uint32_t, QPointer<KitWindow>>& Windows();

}  // namespace kit
