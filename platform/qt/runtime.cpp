// The run time on Qt: start, windows, message loop, exit and the fatal stop.
#include <pthread.h>
#include <semaphore.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <new>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/allocation.h"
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

FatalErrorBoxHook& FatalBoxHook() {
  static FatalErrorBoxHook hook;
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
  // The program is known by its first window's caption: it becomes the class
  // of every window (WM_CLASS), by which a task bar that groups windows (jwm)
  // names them, rather than by the program file's name.
  if (const char* caption = ProgramWindowLayouts().front().caption; caption && *caption) {
    QCoreApplication::setApplicationName(FromGbk(caption));
  }
  kit::Init();
  ArmFatalStop();
}

void AddExitRoutine(void (*routine)()) {
  std::vector<void (*)()>& routines = ExitRoutines();
  if (std::find(routines.begin(), routines.end(), routine) == routines.end()) routines.push_back(routine);
}

void LoadWindow(uint32_t windowId) {
  kit::Init();
  ArmFatalStop();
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

// ---- the fatal stop --------------------------------------------------------------
//
// The first thread to stop claims the stop; a later one, on another thread
// or failing again inside its own stop, writes its text and adds nothing
// else. Only the UI thread shows the box, and only once the application can
// show one: another thread hands its text over, wakes the UI thread through
// an eventfd that the event loop watches, and waits for it a bounded time.
// Until the hand-over a stopping thread allocates nothing through operator
// new, since the stop may come from memory that ran out, and it lets go of
// the property store, whose lock the UI thread needs to reach its event loop
// and to release the windows.
//
// A stop can come from inside a library call that holds the library's own
// lock, which the box then waits for, or leave the library's state half
// made, which the box then trips over. So from the claim on, a watch thread
// made at start (and every thread that waits for the end) ends the process
// should the UI thread stop moving while it shows the box or releases the
// windows, and a fatal signal ends it at once: the text is out by then.

namespace {

enum StopPhase : int {
  kNoStop,
  kClaimed,     // a thread stops; its text is not handed over yet
  kHandedOver,  // the text waits for the UI thread
  kShowing,     // the UI thread shows the box and ends the process
  kAbandoned,   // the UI thread did not come; the stopping thread ends the process
  kEnding,      // the process ends as it should; a stop now ends it with -1 at once
};
std::atomic<int> stopPhase{kNoStop};
char handedText[2048];
std::size_t handedLength = 0;
std::atomic<int> wakeUiThread{-1};  // an eventfd, once armed
std::atomic<bool> boxReady{false};  // the application is whole: a box can be shown
std::atomic<long> uiThreadWaitMs{10000};
std::atomic<uint64_t> uiThreadBeats{0};  // moves while the UI thread shows the box
sem_t stopClaimed;  // wakes the watch thread
std::atomic<bool> watching{false};
thread_local bool stopping = false;

constexpr long kWatchStepMs = 100;

void SleepMs(long ms) {
  const timespec step{ms / 1000, (ms % 1000) * 1000000};
  nanosleep(&step, nullptr);
}

// The stop's own converter, opened at start with the watch, so that the text
// reaches stderr as UTF-8 even when there is no memory left to open one (a
// converter loads its tables). It lives to the process's end, which comes by
// _Exit: a converter held to a normal exit trips LeakSanitizer's exit check,
// so the test programs, which end normally, open one each time instead.
alignas(GbkToUtf8Buffer) unsigned char heldConverterRoom[sizeof(GbkToUtf8Buffer)];
GbkToUtf8Buffer* heldConverter = nullptr;
std::atomic_flag heldConverterBusy = ATOMIC_FLAG_INIT;  // one thread at a time

void WriteToStderr(std::string_view gbk) {
  char utf8[8192];
  std::size_t length = 0;
  if (heldConverter && !heldConverterBusy.test_and_set()) {
    length = heldConverter->Convert(gbk, utf8, sizeof utf8);
    heldConverterBusy.clear();
  } else {
    // glibc's converter takes its few bytes with malloc, which the
    // program's own refusals never touch.
    length = GbkToUtf8Buffer().Convert(gbk, utf8, sizeof utf8);
  }
  // Without a converter the GBK bytes are still better than nothing.
  const std::string_view out = length > 0 ? std::string_view(utf8, length) : gbk;
  (void)!write(STDERR_FILENO, out.data(), out.size());
}

// Waits for the UI thread to end the process, and ends it here should the UI
// thread stand still for the wait's length while it shows the box or
// releases the windows.
[[noreturn]] void AwaitTheEnd() {
  uint64_t seen = uiThreadBeats.load();
  long still = 0;
  for (;;) {
    SleepMs(kWatchStepMs);
    const uint64_t beats = uiThreadBeats.load();
    if (stopPhase.load() != kShowing || beats != seen) {
      seen = beats;
      still = 0;
    } else if ((still += kWatchStepMs) >= uiThreadWaitMs.load()) {
      std::_Exit(-1);
    }
  }
}

void* WatchTheStop(void*) {
  while (sem_wait(&stopClaimed) != 0) {
  }
  AwaitTheEnd();
}

// A stop's own failure: a library that the box or the exit steps call trips
// over what the stop left half made.
void EndAtOnce(int) { _exit(-1); }

void EndAtOnceOnFatalSignals() {
  struct sigaction action {};
  action.sa_handler = EndAtOnce;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP}) sigaction(signal, &action, nullptr);
}

// Keeps the windows from painting while the box shows: the stop may have
// come in the middle of a paint, from the window's backing store.
void StopPainting() {
  for (const auto& [id, window] : kit::Windows()) {
    if (window) window->setUpdatesEnabled(false);
  }
}

// On the UI thread: the box, then the emptied exit routines, then the exit
// steps when the stop is the UI thread's own. Before the application is
// whole, or once it is being taken apart, there is no box to show, and
// nothing to release.
[[noreturn]] void ShowBoxAndEnd(std::string_view text, bool exitSteps) {
  ++uiThreadBeats;
  if (boxReady.load()) {
    StopPainting();
    QMessageBox box(QMessageBox::Critical, FromGbk(runtime_texts::kErrorCaption), FromGbk(text), QMessageBox::Ok);
    box.setFont(kit::Font({runtime_texts::kDefaultFontFace, 14}));
    QTimer beat(&box);
    QObject::connect(&beat, &QTimer::timeout, [] { ++uiThreadBeats; });
    beat.start(kWatchStepMs);
    if (FatalBoxHook()) FatalBoxHook()(box);
    box.exec();
  }
  ++uiThreadBeats;
  ExitRoutines().clear();
  if (exitSteps) ReleaseWindows();
  std::fflush(nullptr);
  std::_Exit(-1);
}

// Until a stop that has been claimed has handed its text over, which it does
// without waiting for anything; bounded all the same.
void AwaitTheHandOver() {
  for (long waited = 0; waited < uiThreadWaitMs.load() && stopPhase.load() == kClaimed; ++waited) SleepMs(1);
}

}  // namespace

void StartFatalStopWatch() {
  if (watching.load()) return;
  heldConverter = new (heldConverterRoom) GbkToUtf8Buffer();
  pthread_t thread;
  // A process that cannot have a thread this early cannot run at all.
  if (sem_init(&stopClaimed, 0, 0) != 0 || pthread_create(&thread, nullptr, WatchTheStop, nullptr) != 0) OutOfMemory();
  pthread_detach(thread);
  watching = true;
}

namespace {

QtMessageHandler previousMessageHandler = nullptr;

// Qt tells of a thread that it could not start only by this message, and
// goes on without the work it meant for that thread, which a paint then
// waits for: the process is out of what a thread needs, and stops here.
void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.startsWith(u"QThread::start: Thread creation error")) OutOfMemory();
  if (previousMessageHandler) previousMessageHandler(type, context, message);
}

}  // namespace

void ArmFatalStop() {
  static bool armed = false;  // on the UI thread only
  if (armed || !QCoreApplication::instance()) return;
  armed = true;
  previousMessageHandler = qInstallMessageHandler(OnQtMessage);
  boxReady = true;
  // Without it, another thread's stop ends the process without its box.
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return;
  auto* notifier = new QSocketNotifier(wake, QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
    uint64_t wakes = 0;
    (void)!read(wakeUiThread, &wakes, sizeof wakes);
    ServePendingFatalStop();
  });
  wakeUiThread = wake;
}

void DisarmFatalStopBox() { boxReady = false; }

void ServePendingFatalStop() {
  AwaitTheHandOver();
  int handedOver = kHandedOver;
  if (!stopPhase.compare_exchange_strong(handedOver, kShowing)) return;
  stopping = true;  // a failure while the box is built ends the process at once
  ShowBoxAndEnd(std::string_view(handedText, handedLength), false);
}

bool FatalStopUnderWay() {
  const int phase = stopPhase.load();
  return phase != kNoStop && phase != kEnding;
}

bool BeginNormalEnd() {
  int none = kNoStop;
  if (stopPhase.compare_exchange_strong(none, kEnding) || none == kEnding) return true;
  AwaitTheHandOver();  // its text is out by then
  return false;
}

void SetFatalStopWaitForUiThread(std::chrono::milliseconds wait) { uiThreadWaitMs = static_cast<long>(wait.count()); }

[[noreturn]] void FatalStop(std::string_view text) {
  if (stopping) {
    WriteToStderr(text);  // the stop itself failed
    std::_Exit(-1);
  }
  stopping = true;
  const bool ui = kit::OnUiThread();
  int phase = kNoStop;
  const bool claimed = stopPhase.compare_exchange_strong(phase, ui ? kShowing : kClaimed);
  if (claimed) {
    EndAtOnceOnFatalSignals();
    if (watching.load()) sem_post(&stopClaimed);
  }
  WriteToStderr(text);
  if (!claimed && phase == kEnding) std::_Exit(-1);
  kit::LetGoOfProperties();
  if (!claimed) {
    // Another thread's stop ends the process. When that one waits for the UI
    // thread, and this is it, its box is shown here.
    if (ui) ServePendingFatalStop();
    AwaitTheEnd();
  }
  if (ui) ShowBoxAndEnd(text, true);
  handedLength = std::min(text.size(), sizeof handedText);
  std::memcpy(handedText, text.data(), handedLength);
  stopPhase.store(kHandedOver);
  if (const int wake = wakeUiThread; wake >= 0) {
    const uint64_t one = 1;
    (void)!write(wake, &one, sizeof one);
    // The UI thread may be busy, or waiting for what a stopped thread holds.
    const long limit = uiThreadWaitMs.load();
    for (long waited = 0; waited < limit && stopPhase.load() == kHandedOver; waited += 10) SleepMs(10);
  }
  int handedOver = kHandedOver;
  if (stopPhase.compare_exchange_strong(handedOver, kAbandoned)) std::_Exit(-1);
  AwaitTheEnd();
}

[[noreturn]] void FatalRuntimeError(const Text& message, int32_t code) {
  FatalStop(FatalRuntimeErrorText(message, code));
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

FatalErrorBoxHook SetFatalErrorBoxHook(FatalErrorBoxHook hook) { return std::exchange(FatalBoxHook(), std::move(hook)); }

int RuntimeExit(int code) {
  // A task's thread that stopped fatally while the window closed has its box
  // shown here, and no exit routine runs after it.
  ServePendingFatalStop();
  ReleaseWindows();
  const std::vector<void (*)()> routines = std::move(ExitRoutines());
  ExitRoutines().clear();
  for (void (*routine)() : routines) {
    ServePendingFatalStop();
    routine();
  }
  ServePendingFatalStop();
  return code;
}
