#include "platform/qt/property_store.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

#include "platform/qt/kit_access.h"
#include "platform/runtime_texts.h"

namespace kit {
namespace {

enum class PropertyType { None, Integer, String };

// The properties that the kit keeps, by kind; the others read as 0 and
// ignore writes.
PropertyType TypeOf(UnitKind kind, int index) {
  switch (kind) {
    case UnitKind::EditBox:
    case UnitKind::Button:
    case UnitKind::Label:
      return index == 8 ? PropertyType::String : PropertyType::None;
    case UnitKind::ProgressBar:
      return index == 8 ? PropertyType::Integer : PropertyType::None;
    case UnitKind::RadioButton:
      return index == 8 ? PropertyType::String : index == 10 ? PropertyType::Integer : PropertyType::None;
    case UnitKind::Frame:
      return index == 33 ? PropertyType::String : PropertyType::None;
    case UnitKind::Picture:
      break;
  }
  return PropertyType::None;
}

// The value as the control stores it: a text always present (empty for
// missing), a radio's state as 1 or 0, the bar's position within 0..100.
PropertyValue Stored(UnitKind kind, int index, PropertyType type, const PropertyValue& value) {
  if (type == PropertyType::String) {
    if (const int32_t* number = std::get_if<int32_t>(&value)) return Text(ToText(*number));
    return Text(std::string(View(std::get<Text>(value))));
  }
  int32_t number = 0;
  if (const int32_t* given = std::get_if<int32_t>(&value)) {
    number = *given;
  } else {
    number = static_cast<int32_t>(std::strtol(std::string(View(std::get<Text>(value))).c_str(), nullptr, 10));
  }
  if (kind == UnitKind::RadioButton && index == 10) return int32_t{number != 0 ? 1 : 0};
  if (kind == UnitKind::ProgressBar && index == 8) return std::clamp(number, int32_t{0}, int32_t{100});
  return number;
}

PropertyValue Nothing(PropertyType type) {
  if (type == PropertyType::String) return Text();
  return int32_t{0};
}

struct ControlSlot {
  const UnitLayout* unit = nullptr;
  std::map<int, PropertyValue> values;
  PropertyView* view = nullptr;  // touched on the UI thread only
  bool dirty = false;
};

struct WindowSlot {
  QObject* context = nullptr;
  std::map<uint32_t, ControlSlot> controls;
  bool mirrorPending = false;
};

// The store's lock, and how deep this thread holds it. Never freed, like the
// store.
std::recursive_mutex& StoreMutex() {
  static auto* mutex = new std::recursive_mutex;
  return *mutex;
}
thread_local int heldDepth = 0;

// Never freed: a download thread may still write after main has returned,
// and must find the store (and its "not loaded") rather than freed memory.
struct Store {
  PropertyMutex mutex;
  std::map<uint32_t, WindowSlot> windows;
  std::function<void(uint32_t, uint32_t, int, const PropertyValue&)> writeObserver;
};
Store& TheStore() {
  static Store* store = new Store;
  return *store;
}

const UnitLayout* LayoutUnit(uint32_t window, uint32_t control) {
  for (const WindowLayout& layout : ProgramWindowLayouts()) {
    if (layout.id != window) continue;
    for (const UnitLayout& unit : layout.units) {
      if (unit.id == control) return &unit;
    }
  }
  return nullptr;
}

// The control's slot in a loaded window; nullptr when the window is not
// loaded or has no such control. The store's mutex is held.
ControlSlot* FindControl(Store& store, uint32_t window, uint32_t control) {
  auto found = store.windows.find(window);
  if (found == store.windows.end()) return nullptr;
  auto slot = found->second.controls.find(control);
  return slot == found->second.controls.end() ? nullptr : &slot->second;
}

void ShowAll(ControlSlot& control) {
  if (!control.view) return;
  for (const auto& [index, value] : control.values) control.view->Show(index, value);
  control.dirty = false;
}

// Runs on the UI thread: shows what other threads wrote since the last run,
// in every loaded window.
//
// The queued call that runs it carries nothing: everything it needs is in
// the store, under the store's mutex. Qt hands a posted call to the UI
// thread under locks inside its own libraries, where ThreadSanitizer cannot
// see them; data captured by the call would be read before the mutex is
// taken, and TSan would take that read for a race.
void MirrorDirty() {
  Store& store = TheStore();
  std::lock_guard lock(store.mutex);
  for (auto& [id, window] : store.windows) {
    if (!window.mirrorPending) continue;
    window.mirrorPending = false;
    for (auto& [controlId, control] : window.controls) {
      if (control.dirty) ShowAll(control);
    }
  }
}

[[noreturn]] void NotLoaded() { FatalRuntimeError(Text(runtime_texts::kWindowNotLoaded)); }

}  // namespace

namespace {

// The UI thread, as the first window built names it. A download thread asks
// this rather than the application object: when the window closes during a
// download, the stopped task delivers its last events while the main thread
// destroys that object.
std::atomic<std::thread::id> uiThread;

}  // namespace

bool OnUiThread() {
  const std::thread::id ui = uiThread.load(std::memory_order_acquire);
  if (ui != std::thread::id()) return ui == std::this_thread::get_id();
  // No window yet, so no download thread either: the application is whole.
  const QCoreApplication* application = QCoreApplication::instance();
  return application && QThread::currentThread() == application->thread();
}

void StoreOpen(const WindowLayout& layout, QObject* context) {
  uiThread.store(std::this_thread::get_id(), std::memory_order_release);  // windows are built on the UI thread
  Store& store = TheStore();
  std::lock_guard lock(store.mutex);
  WindowSlot slot;
  slot.context = context;
  for (const UnitLayout& unit : layout.units) {
    ControlSlot& control = slot.controls[unit.id];
    control.unit = &unit;
    const int textIndex = unit.kind == UnitKind::Frame ? 33 : 8;
    if (TypeOf(unit.kind, textIndex) == PropertyType::String) {
      control.values[textIndex] = Text(unit.text ? unit.text : "");
    }
    if (unit.kind == UnitKind::RadioButton) control.values[10] = Stored(unit.kind, 10, PropertyType::Integer, unit.value);
    if (unit.kind == UnitKind::ProgressBar) control.values[8] = Stored(unit.kind, 8, PropertyType::Integer, unit.value);
  }
  store.windows[layout.id] = std::move(slot);
}

void StoreAttach(uint32_t window, uint32_t control, PropertyView* view) {
  Store& store = TheStore();
  std::lock_guard lock(store.mutex);
  ControlSlot* slot = FindControl(store, window, control);
  if (!slot) return;
  slot->view = view;
  ShowAll(*slot);
}

void StoreClose(uint32_t window, QObject* context) {
  Store& store = TheStore();
  std::lock_guard lock(store.mutex);
  auto found = store.windows.find(window);
  if (found != store.windows.end() && found->second.context == context) store.windows.erase(found);
}

void StoreUserEdit(uint32_t window, uint32_t control, int index, const Text& value) {
  Store& store = TheStore();
  std::lock_guard lock(store.mutex);
  ControlSlot* slot = FindControl(store, window, control);
  if (!slot) return;
  const PropertyType type = TypeOf(slot->unit->kind, index);
  if (type != PropertyType::None) slot->values[index] = Stored(slot->unit->kind, index, type, value);
}

void LetGoOfProperties() {
  while (heldDepth > 0) {
    --heldDepth;
    StoreMutex().unlock();
  }
}

void StoreSelectRadio(uint32_t window, uint32_t clicked) {
  Store& store = TheStore();
  std::lock_guard lock(store.mutex);
  auto found = store.windows.find(window);
  if (found == store.windows.end()) return;
  auto& controls = found->second.controls;
  auto self = controls.find(clicked);
  if (self == controls.end()) return;
  const uint32_t parent = self->second.unit->parent;
  // The clicked radio first, then its partners: at no time is none selected.
  auto select = [](ControlSlot& control, int32_t state) {
    PropertyValue& value = control.values[10];
    if (value == PropertyValue(state)) return;
    value = state;
    if (control.view) control.view->Show(10, value);
  };
  select(self->second, 1);
  for (auto& [id, control] : controls) {
    if (id != clicked && control.unit->kind == UnitKind::RadioButton && control.unit->parent == parent) {
      select(control, 0);
    }
  }
}

}  // namespace kit

using kit::TheStore;

PropertyValue ReadProperty(uint32_t window, uint32_t control, int index, int /*part*/) {
  kit::Store& store = TheStore();
  {
    std::lock_guard lock(store.mutex);
    auto found = store.windows.find(window);
    if (found != store.windows.end()) {
      auto slot = found->second.controls.find(control);
      if (slot == found->second.controls.end()) return int32_t{0};
      auto value = slot->second.values.find(index);
      if (value == slot->second.values.end()) return kit::Nothing(kit::TypeOf(slot->second.unit->kind, index));
      if (const Text* text = std::get_if<Text>(&value->second); text && IsEmpty(*text)) return Text();
      return value->second;
    }
  }
  if (kit::OnUiThread()) kit::NotLoaded();
  // A late reader on another thread (a download event after the window
  // closed) gets nothing rather than a fatal stop.
  const UnitLayout* unit = kit::LayoutUnit(window, control);
  return kit::Nothing(unit ? kit::TypeOf(unit->kind, index) : kit::PropertyType::Integer);
}

void WriteProperty(uint32_t window, uint32_t control, int index, int /*part*/, const PropertyValue& value) {
  kit::Store& store = TheStore();
  {
    std::lock_guard lock(store.mutex);
    auto found = store.windows.find(window);
    if (found != store.windows.end()) {
      kit::WindowSlot& slot = found->second;
      auto target = slot.controls.find(control);
      if (target == slot.controls.end()) return;
      kit::ControlSlot& controlSlot = target->second;
      const kit::PropertyType type = kit::TypeOf(controlSlot.unit->kind, index);
      if (type == kit::PropertyType::None) return;
      PropertyValue stored = kit::Stored(controlSlot.unit->kind, index, type, value);
      PropertyValue& current = controlSlot.values[index];
      if (current == stored) return;
      current = std::move(stored);
      if (store.writeObserver) store.writeObserver(window, control, index, current);
      if (kit::OnUiThread()) {
        if (controlSlot.view) controlSlot.view->Show(index, current);
      } else {
        controlSlot.dirty = true;
        if (!slot.mirrorPending) {
          slot.mirrorPending = true;
          QMetaObject::invokeMethod(slot.context, [] { kit::MirrorDirty(); }, Qt::QueuedConnection);
        }
      }
      return;
    }
  }
  // After the window closed: fatal on the UI thread, dropped elsewhere.
  if (kit::OnUiThread()) kit::NotLoaded();
}

void SetPropertyWriteObserver(std::function<void(uint32_t, uint32_t, int, const PropertyValue&)> observer) {
  kit::Store& store = TheStore();
  std::lock_guard lock(store.mutex);
  store.writeObserver = std::move(observer);
}

void PropertyMutex::lock() {
  kit::StoreMutex().lock();
  ++kit::heldDepth;
}

void PropertyMutex::unlock() {
  --kit::heldDepth;
  kit::StoreMutex().unlock();
}

std::unique_lock<PropertyMutex> LockProperties() { return std::unique_lock(TheStore().mutex); }

bool IsWindowLoaded(uint32_t window) {
  kit::Store& store = TheStore();
  std::lock_guard lock(store.mutex);
  return store.windows.count(window) != 0;
}
