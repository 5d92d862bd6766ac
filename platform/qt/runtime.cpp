// The run time on Qt: start, windows, message loop, exit and the fatal stop.
#include <QApplication>
#include <QMessageBox>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/encoding.h"
#include "platform/qt/kit.h"
#include "platform/qt/kit_access.h"
#include "platform/qt/property_store.h"
#include "platform/runtime.h"
#include "platform/runtime_texts.h"

namespace {

std::vector<void (*)()>& ExitRoutines() {
  static std::vector<void (*)()> routines;
  return routines;
}

std::function<void(QMessageBox&)>& FatalBoxHook() {
  static std::function<void(QMessageBox&)> hook;
  return hook;
}

const WindowLayout* FindLayout(uint32_t window) {
  for (const WindowLayout& layout : ProgramWindowLayouts()) {
    if (layout.id == window) return &layout;
  }
  return nullptr;
}

// Closes every window; their controls can be reached no more.
void ReleaseWindows() {
  auto windows = kit::Windows();  // a copy: deleting a window edits the map
  for (auto& [id, window] : windows) delete window.data();
}

QString FromGbk(std::string_view gbk) { return QString::fromUtf8(GbkToUtf8(gbk)); }

}  // namespace

void RuntimeInit() {
  // Relative paths anywhere in the tool mean the program's own folder.
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) std::filesystem::current_path(program.parent_path(), error);
  if (ProgramWindowLayouts().empty()) FatalRuntimeError(Text(runtime_texts::kLayoutsUnreadable));
  kit::Init();
}

void AddExitRoutine(void (*routine)()) {
  std::vector<void (*)()>& routines = ExitRoutines();
  if (std::find(routines.begin(), routines.end(), routine) == routines.end()) routines.push_back(routine);
}

void LoadWindow(uint32_t windowId) {
  kit::Init();
  const WindowLayout* layout = FindLayout(windowId);
  if (!layout) FatalRuntimeError(Text(runtime_texts::kWindowLoadFailed));
  if (kit::KitWindow* loaded = kit::LoadedWindow(windowId)) {
    loaded->raise();
    return;
  }
  auto* window = new kit::KitWindow(*layout);
  if (layout->onCreated) kit::Raise(windowId, windowId, layout->onCreated);
  window->StartDelivering();
  window->show();
}

void RunMessageLoop() {
  for (const auto& [id, window] : kit::Windows()) {
    if (window && window->isVisible()) {
      QApplication::exec();  // ends when the last window has closed
      return;
    }
  }
}

[[noreturn]] void FatalRuntimeError(const Text& message, int32_t code) {
  const std::string text = GbkToUtf8(FatalRuntimeErrorText(message, code));
  std::fputs(text.c_str(), stderr);
  std::fflush(nullptr);
  // Only the UI thread may show a box and touch the windows; another thread
  // (none of the tool's fatal stops comes from one) ends with the text alone.
  if (kit::OnUiThread()) {
    ExitRoutines().clear();
    QMessageBox box(QMessageBox::Critical, FromGbk(runtime_texts::kErrorCaption), QString::fromUtf8(text),
                    QMessageBox::Ok);
    box.setFont(kit::Font({runtime_texts::kDefaultFontFace, 14}));
    if (FatalBoxHook()) FatalBoxHook()(box);
    box.exec();
    ReleaseWindows();
  }
  std::_Exit(-1);
}

// ---- the Qt side ------------------------------------------------------------------

QWidget* KitWindowWidget(uint32_t window) { return kit::LoadedWindow(window); }

QWidget* KitControlWidget(uint32_t window, uint32_t control) {
  const kit::KitWindow* loaded = kit::LoadedWindow(window);
  return loaded ? loaded->Control(control) : nullptr;
}

QWidget* KitTitleBarButton(uint32_t window, TitleBarButton which) {
  kit::KitWindow* loaded = kit::LoadedWindow(window);
  if (!loaded) return nullptr;
  const char* name = which == TitleBarButton::Minimise   ? "minimise"
                     : which == TitleBarButton::Maximise ? "maximise"
                                                         : "close";
  return loaded->findChild<QWidget*>(name);
}

QWidget* KitTitleBar(uint32_t window) {
  kit::KitWindow* loaded = kit::LoadedWindow(window);
  return loaded ? loaded->findChild<QWidget*>("titleBar") : nullptr;
}

void SetKitEventObserver(std::function<void(uint32_t, uint32_t, int)> observer) {
  kit::EventObserver() = std::move(observer);
}

void SetFatalErrorBoxHook(std::function<void(QMessageBox&)> hook) { FatalBoxHook() = std::move(hook); }

int RuntimeExit(int code) {
  ReleaseWindows();
  const std::vector<void (*)()> routines = std::move(ExitRoutines());
  ExitRoutines().clear();
  for (void (*routine)() : routines) routine();
  return code;
}
