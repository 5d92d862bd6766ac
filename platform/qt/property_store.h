// The property store: the values of every control of every loaded window,
// under one recursive mutex, mirrored into the widgets on the UI thread.
//
// A write on the UI thread updates the store and the widget at once. A write
// from another thread updates the store, marks the control dirty and posts
// one queued call to the UI thread (only when none is pending) that shows the
// dirty controls' values: the writing thread never waits for the widgets,
// and a widget is never touched off the UI thread. Reads come from the store.
#pragma once

#include <cstdint>

#include "platform/runtime.h"

class QObject;

namespace kit {

// What the store asks of a control's widget, on the UI thread only. The view
// repaints only when the value differs from what it shows.
class PropertyView {
 public:
  virtual ~PropertyView() = default;
  virtual void Show(int index, const PropertyValue& value) = 0;
};

bool OnUiThread();

// Starts the store of a window that is being loaded, with the units' first
// values; `context` lives on the UI thread as long as the window is loaded
// and carries the queued mirror calls.
void StoreOpen(const WindowLayout& layout, QObject* context);
// Connects a control's view and shows it the control's values.
void StoreAttach(uint32_t window, uint32_t control, PropertyView* view);
// Forgets the window's values, if `context` still is the loaded window's:
// from here on its controls can be neither read nor written.
void StoreClose(uint32_t window, QObject* context);
// A value that the user typed, which the view shows already.
void StoreUserEdit(uint32_t window, uint32_t control, int index, const Text& value);
// Lets go of the store's lock as often as this thread holds it, for a
// thread that ends in a fatal stop and never returns to the frames that took
// it. What it was writing is left as it was: no more than the rest of the
// stop needs, which is to show a box and end the process.
void LetGoOfProperties();
// A click on a radio: selects it and clears every other radio of the same
// parent, in the store and in the views.
void StoreSelectRadio(uint32_t window, uint32_t control);

}  // namespace kit
