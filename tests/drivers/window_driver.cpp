// Runs the program as its entry point does (libcurl set up, the application
// object, ProgramStart, the run time's exit, the same end of the process),
// with a user's script played on the UI thread:
//
//   window_driver ADDRESS [--close-at=progress|end] [--close-by=button|esc]
//                 [--limit-ms=N] [--accept-box] [--stop-wait-ms=N]
//   window_driver --close-at=shown [...]
//
// It waits for the window, types ADDRESS into the address box, clicks "下载"
// (song mode, the window's first mode), waits for the task's first progress
// in the title (or for its end) and closes the window with the frame's close
// button or Esc; with --close-at=shown it closes the window as soon as it
// shows. Each step is printed on stdout with the milliseconds since the
// process started:
//   application MS / shown MS / clicked MS / progress MS TITLE_UTF8
//   ended MS complete|failed|no-page / closing MS / exited MS CODE
// ("no-page": the page yielded no text, so no task follows). With
// --accept-box a fatal stop's box is printed ("box TEXT_UTF8", its line
// breaks as \n) and closed at once, as a user's OK would; --stop-wait-ms sets
// how long a fatal stop waits for the UI thread. Where the library of
// tests/preload is preloaded, "shown" and "exited" are followed by "counts
// ALLOCATIONS THREADS", what it has counted so far. The process's memory use
// (VmSize, VmPeak and VmHWM from /proc/self/status, in KiB) follows "shown"
// and "exited" too:
//   memory VmSize VmPeak VmHWM
// The exit code is the program's, or 3 when a step did not come within the
// limit (default 60 s) and 2 for bad arguments.
#include <dlfcn.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>

#include "app/texts.h"
#include "app/ui/layout.h"
#include "platform/encoding.h"
#include "platform/qt/kit_access.h"
#include "platform/qt/start.h"
#include "platform/runtime.h"

namespace {

using Clock = std::chrono::steady_clock;
const Clock::time_point kStart = Clock::now();

double MsSince(Clock::time_point then) { return std::chrono::duration<double, std::milli>(then - kStart).count(); }
double NowMs() { return MsSince(Clock::now()); }

enum class CloseAt { Shown, Progress, End };

struct Options {
  std::string address;
  CloseAt closeAt = CloseAt::Progress;
  bool closeByEsc = false;
  long limitMs = 60000;
  bool acceptBox = false;
  long stopWaitMs = 0;  // 0: the run time's own
};

enum class Step { WaitForWindow, WaitForProgress, WaitForEnd, Closed };

// What the download events wrote, seen on the task's thread as it happens.
struct Milestones {
  std::mutex mutex;
  bool progress = false;
  Clock::time_point progressAt;
  std::string progressTitle;
  bool ended = false;
  bool complete = false;
  bool noPage = false;  // the page yielded no text: no task follows
  Clock::time_point endedAt;
};

void Advance();

Options options;
Milestones milestones;
QTimer* pacer = nullptr;
Step step = Step::WaitForWindow;
bool printedProgress = false;
bool printedEnd = false;

void Print(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The milestones that a title written by the download events reaches;
// `milestones.mutex` is held.
void ObserveTitle(std::string_view title, Clock::time_point now, bool& reached) {
  if (!milestones.progress && title.starts_with(texts::kTitleStarted) && title.ends_with(texts::kPercentSuffix)) {
    milestones.progress = reached = true;
    milestones.progressAt = now;
    milestones.progressTitle = GbkToUtf8(title);
  }
  if (!milestones.ended && (title == texts::kTitleDone || title == texts::kTitleFailed)) {
    milestones.ended = reached = true;
    milestones.complete = title == texts::kTitleDone;
    milestones.endedAt = now;
  }
}

void ObserveWrite(uint32_t window, uint32_t control, int index, const PropertyValue& stored) {
  if (window != kMainWindow) return;
  const bool title = control == kFrameControl && index == kPropTitle;
  const bool log = control == kLogBox && index == kPropContent;
  if (!title && !log) return;
  const std::string_view text = View(std::get<Text>(stored));
  const auto now = Clock::now();
  std::lock_guard hold(milestones.mutex);
  bool reached = false;
  if (log) {
    if (!milestones.ended && text.ends_with(texts::kBadAddressLine)) {
      milestones.ended = milestones.noPage = reached = true;
      milestones.endedAt = now;
    }
  } else {
    ObserveTitle(text, now, reached);
  }
  // The script goes on at once, on the UI thread, rather than at its next
  // poll, so that what a benchmark measures is the program's own time. The
  // queued call carries no data: Qt hands it over under locks that the
  // thread sanitizer cannot see, and the milestones are under our mutex.
  if (reached) QMetaObject::invokeMethod(qApp, [] { Advance(); }, Qt::QueuedConnection);
}

// VmSize, VmPeak and VmHWM of this process, in KiB.
std::string Memory() {
  std::ifstream status("/proc/self/status");
  std::string line, size, peak, high;
  while (std::getline(status, line)) {
    auto value = [&](const char* key, std::string& to) {
      if (line.starts_with(key)) to = std::to_string(std::atol(line.c_str() + std::strlen(key)));
    };
    value("VmSize:", size);
    value("VmPeak:", peak);
    value("VmHWM:", high);
  }
  return "memory " + size + " " + peak + " " + high;
}

// What the preloaded refusing library has counted, when it is there.
void PrintCounts() {
  using Counts = void (*)(long*, long*);
  if (auto counts = reinterpret_cast<Counts>(dlsym(RTLD_DEFAULT, "melquin_refusal_counts"))) {
    long allocations = 0, threads = 0;
    counts(&allocations, &threads);
    Print("counts " + std::to_string(allocations) + " " + std::to_string(threads));
  }
}

bool WindowShown() {
  QWidget* window = KitWindowWidget(kMainWindow);
  return window && window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
}

void TypeAndClick() {
  auto* box = static_cast<QLineEdit*>(KitControlWidget(kMainWindow, kAddressBox));
  QWidget* clear = KitControlWidget(kMainWindow, kClearAddressButton);
  QTest::mouseClick(clear, Qt::LeftButton, {}, clear->rect().center());
  QTest::keyClicks(box, QString::fromStdString(options.address));
  QWidget* download = KitControlWidget(kMainWindow, kDownloadButton);
  Print("clicked " + std::to_string(NowMs()));
  QTest::mouseClick(download, Qt::LeftButton, {}, download->rect().center());
}

void CloseWindow() {
  Print("closing " + std::to_string(NowMs()));
  step = Step::Closed;
  if (options.closeByEsc) {
    QTest::keyClick(KitWindowWidget(kMainWindow), Qt::Key_Escape);
  } else {
    QWidget* close = KitTitleBarButton(kMainWindow, TitleBarButton::Close);
    QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
  }
}

// One turn of the script; runs on the UI thread, from the timer or when a
// download event has reached a milestone.
void Advance() {
  if (step == Step::Closed) return;
  if (NowMs() > static_cast<double>(options.limitMs)) {
    Print("timeout in step " + std::to_string(static_cast<int>(step)) + ", the log: " +
          GbkToUtf8(View(ReadTextProperty(kMainWindow, kLogBox, kPropContent))));
    std::_Exit(3);
  }
  if (step == Step::WaitForWindow) {
    if (!WindowShown()) return;
    Print("shown " + std::to_string(NowMs()));
    PrintCounts();
    Print(Memory());
    if (options.closeAt == CloseAt::Shown) {
      CloseWindow();
      return;
    }
    step = options.closeAt == CloseAt::End ? Step::WaitForEnd : Step::WaitForProgress;
    // From here on the download's own events move the script; the timer
    // only keeps watch over the limit.
    pacer->setInterval(100);
    TypeAndClick();
    return;
  }
  std::unique_lock hold(milestones.mutex);
  if (milestones.progress && !printedProgress) {
    printedProgress = true;
    Print("progress " + std::to_string(MsSince(milestones.progressAt)) + " " + milestones.progressTitle);
  }
  if (milestones.ended && !printedEnd) {
    printedEnd = true;
    Print("ended " + std::to_string(MsSince(milestones.endedAt)) +
          (milestones.complete ? " complete" : milestones.noPage ? " no-page" : " failed"));
  }
  // A task that ends before any progress ends the wait for it too.
  const bool due = milestones.ended || (step == Step::WaitForProgress && milestones.progress);
  hold.unlock();
  if (due) CloseWindow();
}

bool ParseArguments(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--close-at=shown") {
      options.closeAt = CloseAt::Shown;
    } else if (arg == "--close-at=progress") {
      options.closeAt = CloseAt::Progress;
    } else if (arg == "--close-at=end") {
      options.closeAt = CloseAt::End;
    } else if (arg == "--accept-box") {
      options.acceptBox = true;
    } else if (arg.starts_with("--stop-wait-ms=")) {
      options.stopWaitMs = std::atol(argv[i] + 15);
    } else if (arg == "--close-by=button" || arg == "--close-by=esc") {
      options.closeByEsc = arg.ends_with("esc");
    } else if (arg.starts_with("--limit-ms=")) {
      options.limitMs = std::atol(argv[i] + 11);
    } else if (!arg.starts_with("--") && options.address.empty()) {
      options.address = arg;
    } else {
      return false;
    }
  }
  return (!options.address.empty() || options.closeAt == CloseAt::Shown) && options.limitMs > 0 &&
         options.stopWaitMs >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!ParseArguments(argc, argv)) {
    std::fputs("usage: window_driver ADDRESS [--close-at=progress|end] [--close-by=button|esc] [--limit-ms=N]\n"
               "                     [--accept-box] [--stop-wait-ms=N]\n"
               "       window_driver --close-at=shown [...]\n",
               stderr);
    return 2;
  }
  if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (options.acceptBox) {
    // Set before the application exists: a stop can come while it is made.
    SetFatalErrorBoxHook([](QMessageBox& box) {
      Print("box " + box.text().replace("\r\n", "\\n").toStdString());
      QTimer::singleShot(0, &box, &QMessageBox::accept);
    });
  }
  if (options.stopWaitMs > 0) SetFatalStopWaitForUiThread(std::chrono::milliseconds(options.stopWaitMs));
  int qtArgc = 1;  // the script's arguments are no business of Qt's
  const int code = RunProgram(qtArgc, argv, [] {
    Print("application " + std::to_string(NowMs()));
    SetPropertyWriteObserver(ObserveWrite);
    pacer = new QTimer(qApp);
    QObject::connect(pacer, &QTimer::timeout, Advance);
    pacer->start(2);
  });
  Print("exited " + std::to_string(NowMs()) + " " + std::to_string(code));
  PrintCounts();
  Print(Memory());
  EndProcess(code);
}
