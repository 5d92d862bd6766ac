// The run time's start, exit routines, fatal stop and small services, and
// the tool's whole run from start to a click on the close button.
#include <gmock/gmock.h>
#include <unistd.h>

#include <QEventLoop>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/globals.h"
#include "platform/allocation.h"
#include "platform/encoding.h"
#include "platform/qt/start.h"
#include "platform/runtime_texts.h"
#include "tests/ui/ui_support.h"

namespace {

std::vector<std::string> ran;
void First() { ran.push_back("first"); }
void Second() { ran.push_back("second"); }
void Announce() { std::fputs("exit routine ran\n", stderr); }

TEST(ExitRoutines, RunOnceEachInOrderOfRegistrationAndTheListEmpties) {
  ran.clear();
  AddExitRoutine(First);
  AddExitRoutine(Second);
  AddExitRoutine(First);  // already there: nothing added
  EXPECT_EQ(RuntimeExit(7), 7);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
  RuntimeExit(0);
  EXPECT_EQ(ran.size(), 2u);
}

TEST(FatalRuntimeError, TextHasTheCodeAndTheMessageOnlyWhenGiven) {
  const std::string head = "\xd4\xcb\xd0\xd0\xca\xb1\xb3\xf6\xb4\xed!\r\n\r\n";  // 运行时出错!
  const std::string code = "\xb4\xed\xce\xf3\xb4\xfa\xc2\xeb\xa3\xba";             // 错误代码：
  const std::string message = "\xb4\xed\xce\xf3\xd0\xc5\xcf\xa2\xa3\xba";          // 错误信息：
  struct Case {
    Text message;
    int32_t code;
    std::string text;
  } cases[] = {
      {std::nullopt, 0, head},
      {std::string(), 0, head},
      {std::string("boom"), 0, head + message + "boom\r\n"},
      {std::nullopt, -5, head + code + "-5\r\n\r\n"},
      {std::string("boom"), 12, head + code + "12\r\n\r\n" + message + "boom\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(FatalRuntimeErrorText(c.message, c.code), c.text) << c.code;
}

TEST(FatalRuntimeError, ShowsTheBoxSkipsTheExitRoutinesAndEndsWithMinusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const FatalErrorBoxHook closing = SetFatalErrorBoxHook([](QMessageBox& box) {
    // Reported on stderr, where the parent process can see it.
    std::fprintf(stderr, "box[%s|%d|%s]\n", box.windowTitle().toStdString().c_str(), int(box.icon()),
                 box.text().toStdString().c_str());
    QTimer::singleShot(0, &box, &QMessageBox::accept);
  });
  AddExitRoutine(Announce);
  const std::string text = "运行时出错!\r\n\r\n错误代码：3\r\n\r\n错误信息：" "载入启动窗口失败\r\n";
  EXPECT_EXIT(FatalRuntimeError(Text(runtime_texts::kWindowLoadFailed), 3), testing::ExitedWithCode(255),
              testing::AllOf(testing::HasSubstr(text),
                             testing::HasSubstr("box[错误|" + std::to_string(int(QMessageBox::Critical)) + "|" +
                                                text + "]"),
                             testing::Not(testing::HasSubstr("exit routine ran"))));
  RuntimeExit(0);
  SetFatalErrorBoxHook(closing);
}

// No block of a mebibyte or more.
void* RefusingLargeBlocks(std::size_t size, std::size_t alignment) {
  return size >= (1u << 20) ? nullptr : SystemAllocation(size, alignment);
}

// An allocation that the compiler may not leave out.
char* volatile kept = nullptr;
void Allocate3000000Bytes() {
  kept = new char[3000000];
  delete[] kept;
}

// Whatever asks for memory that cannot be had (the tool's code or a library
// underneath), the process ends through the fatal stop, which names the
// bytes asked for: never through an uncaught exception.
TEST(FatalRuntimeError, AFailedAllocationIsOneThatNamesTheBytesAskedFor) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a ThreadSanitizer build keeps the sanitizer's operator new";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const FatalErrorBoxHook closing = SetFatalErrorBoxHook([](QMessageBox& box) {
    std::fprintf(stderr, "box[%s]\n", box.text().toStdString().c_str());
    QTimer::singleShot(0, &box, &QMessageBox::accept);
  });
  AddExitRoutine(Announce);
  const std::string head = "运行时出错!\r\n\r\n错误信息：";
  const std::string refused = head + "分配 3000000 字节内存失败!\r\n";
  EXPECT_EXIT(
      {
        SetAllocationSource(RefusingLargeBlocks);
        Allocate3000000Bytes();
      },
      testing::ExitedWithCode(255),
      testing::AllOf(testing::HasSubstr("box[" + refused + "]"), testing::Not(testing::HasSubstr("exit routine ran"))));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // More than the address space: the system's own allocator says no. (A
  // sanitizer's allocator reports such a request itself.)
  const std::size_t huge = std::size_t{1} << 62;
  EXPECT_EXIT(::operator delete(::operator new(huge)), testing::ExitedWithCode(255),
              testing::HasSubstr("box[" + head + "分配 " + std::to_string(huge) + " 字节内存失败!\r\n]"));
#endif
  // Where the code has said that it can do without, the failure is an answer.
  EXPECT_EXIT(
      {
        SetAllocationSource(RefusingLargeBlocks);
        try {
          AllocationMayFail mayFail;
          Allocate3000000Bytes();
        } catch (const std::bad_alloc&) {
          std::fputs("answered\n", stderr);
          std::_Exit(7);
        }
      },
      testing::ExitedWithCode(7), "answered");
  RuntimeExit(0);
  SetFatalErrorBoxHook(closing);
}

// Refuses one size of block, on the threads that name it.
thread_local std::size_t refusedHere = 0;
void* RefusingOnThisThread(std::size_t size, std::size_t alignment) {
  return refusedHere != 0 && size == refusedHere ? nullptr : SystemAllocation(size, alignment);
}
[[noreturn]] void FailHere(std::size_t size) {
  refusedHere = size;
  kept = new char[size];
  std::abort();  // not reached: the allocation ends in the fatal stop
}

std::string AllocationFailedBox(std::size_t size) {
  return "运行时出错!\r\n\r\n错误信息：分配 " + std::to_string(size) + " 字节内存失败!\r\n";
}

// Reports each box on stderr with the thread that shows it, and closes it.
std::thread::id testThread;
void ReportAndCloseTheBox(QMessageBox& box) {
  std::fprintf(stderr, "box[%s|%s]\n", box.text().toStdString().c_str(),
               std::this_thread::get_id() == testThread ? "ui" : "other");
  QTimer::singleShot(0, &box, &QMessageBox::accept);
}

void SleepABit() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// The window (whose release is reported on stderr), memory that refuses what
// FailHere asks for, no stop that tires of waiting for a UI thread that a
// loaded machine makes slow, and an end by a signal rather than a hang
// should a stop wait for what it never gets.
void ReadyForAStop() {
  LoadWindow(kMainWindow);
  QObject::connect(KitWindowWidget(kMainWindow), &QObject::destroyed, [] { std::fputs("windows released\n", stderr); });
  SetAllocationSource(RefusingOnThisThread);
  SetFatalStopWaitForUiThread(std::chrono::minutes(10));
  alarm(120);
}

// A thread that takes the property store and, still holding it, fails in
// the write of a log of `size` bytes, as a download's end does. Returns once
// the thread holds the store.
void FailOnAThreadHoldingTheStore(std::size_t size) {
  static std::atomic<bool> holding;
  holding = false;
  std::thread([size] {
    const auto lock = LockProperties();
    const PropertyValue log = Text(std::string(size - 1, 'x'));
    holding = true;
    refusedHere = size;  // the store's own copy of the log
    WriteProperty(kMainWindow, kLogBox, kPropContent, -1, log);
    std::abort();  // not reached
  }).detach();
  while (!holding) SleepABit();
}

// Stops in child processes of their own, most of them on threads other than
// the UI thread; each child reports the box it was shown and the exit
// routines and the windows' release that ran, and the parent forgets what
// the tests set up.
class FatalStopInAChild : public testing::Test {
 protected:
  void SetUp() override {
    closing_ = SetFatalErrorBoxHook(ReportAndCloseTheBox);
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a ThreadSanitizer build keeps the sanitizer's operator new";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testThread = std::this_thread::get_id();
    AddExitRoutine(Announce);
  }
  void TearDown() override {
    RuntimeExit(0);
    SetFatalErrorBoxHook(closing_);
  }

 private:
  FatalErrorBoxHook closing_ = nullptr;
};

// A fatal stop on a thread other than the UI thread: the UI thread shows the
// box and leaves the windows as they are, even when the failing thread held
// the property store that the UI thread waits for; when the UI thread cannot
// come, the text still goes to stderr and the process still ends.
TEST_F(FatalStopInAChild, TheUiThreadShowsTheBox) {
  const std::string box = "box[" + AllocationFailedBox(3000000) + "|ui]";
  const auto shownAlone = testing::AllOf(testing::HasSubstr(box), testing::Not(testing::HasSubstr("exit routine ran")),
                                         testing::Not(testing::HasSubstr("windows released")));
  EXPECT_EXIT(
      {
        ReadyForAStop();
        std::thread([] { FailHere(3000000); }).detach();
        QEventLoop().exec();  // the UI thread goes on with its events
      },
      testing::ExitedWithCode(255), shownAlone);
  EXPECT_EXIT(
      {
        ReadyForAStop();
        FailOnAThreadHoldingTheStore(3000000);
        ReadTextProperty(kMainWindow, kLogBox, kPropContent);  // waits for the store
        QEventLoop().exec();
      },
      testing::ExitedWithCode(255), shownAlone);
  EXPECT_EXIT(
      {
        ReadyForAStop();
        SetFatalStopWaitForUiThread(std::chrono::milliseconds(100));
        std::thread([] { FailHere(3000000); }).join();  // the UI thread never comes back to its events
      },
      testing::ExitedWithCode(255),
      testing::AllOf(testing::HasSubstr(AllocationFailedBox(3000000)), testing::Not(testing::HasSubstr("box["))));
}

// Two threads fail, in either order, one of them while it holds the property
// store: one box, the first stop's, and the process ends once it is closed.
TEST_F(FatalStopInAChild, ASecondFailureNeverHoldsUpTheEnd) {
  const std::string uiBox = "box[" + AllocationFailedBox(3000001) + "|ui]";
  const std::string taskBox = "box[" + AllocationFailedBox(3000002) + "|ui]";
  // The UI thread first; while its box shows, a task's thread fails holding
  // the store, which the release of the windows after the box needs.
  EXPECT_EXIT(
      {
        ReadyForAStop();
        SetFatalErrorBoxHook([](QMessageBox& box) {
          FailOnAThreadHoldingTheStore(3000002);
          ReportAndCloseTheBox(box);
        });
        FailHere(3000001);
      },
      testing::ExitedWithCode(255),
      testing::AllOf(testing::HasSubstr(uiBox), testing::HasSubstr("windows released"),
                     testing::HasSubstr(AllocationFailedBox(3000002)), testing::Not(testing::HasSubstr(taskBox))));
  // The task's thread first, holding the store; then the UI thread, busy
  // elsewhere, takes the store and fails before it has looked at its events.
  EXPECT_EXIT(
      {
        ReadyForAStop();
        FailOnAThreadHoldingTheStore(3000002);
        while (!FatalStopUnderWay()) SleepABit();
        const auto lock = LockProperties();
        FailHere(3000001);
      },
      testing::ExitedWithCode(255),
      testing::AllOf(testing::HasSubstr(taskBox), testing::Not(testing::HasSubstr(uiBox)),
                     testing::Not(testing::HasSubstr("windows released"))));
}

// A stop on another thread while the process ends: before the exit routines
// its box comes and they never run; at the end it makes the exit code -1; and
// once the end has begun it ends the process at once.
TEST_F(FatalStopInAChild, WhileTheProcessEndsStillEndsItWithMinusOne) {
  const std::string text = AllocationFailedBox(3000000);
  EXPECT_EXIT(
      {
        ReadyForAStop();
        std::thread([] { FailHere(3000000); }).detach();
        while (!FatalStopUnderWay()) SleepABit();
        RuntimeExit(0);
      },
      testing::ExitedWithCode(255),
      testing::AllOf(testing::HasSubstr("box[" + text + "|ui]"), testing::Not(testing::HasSubstr("exit routine ran"))));
  EXPECT_EXIT(
      {
        ReadyForAStop();
        std::thread([] { FailHere(3000000); }).detach();
        while (!FatalStopUnderWay()) SleepABit();
        EndProcess(0);
      },
      testing::ExitedWithCode(255), testing::AllOf(testing::HasSubstr(text), testing::Not(testing::HasSubstr("box["))));
  EXPECT_EXIT(
      {
        ReadyForAStop();
        if (!BeginNormalEnd()) std::_Exit(3);
        std::thread([] { FailHere(3000000); }).join();
      },
      testing::ExitedWithCode(255), testing::AllOf(testing::HasSubstr(text), testing::Not(testing::HasSubstr("box["))));
}

// What the box shows for memory refused to a library that throws
// std::bad_alloc, which names no size.
const std::string kUnknownSizeBox = "运行时出错!\r\n\r\n错误信息：分配内存失败!\r\n";

// The event loop, with nothing above it to catch what its events throw, as
// in the program, where it runs under main (a death test's own statement
// would catch it).
void RunEventsCatchingNothing() noexcept { QEventLoop().exec(); }

// A std::bad_alloc that no code catches, as Qt's containers throw when malloc
// fails: on the UI thread in the middle of its events, and on another thread.
TEST_F(FatalStopInAChild, AnUncaughtBadAllocIsAFailedAllocation) {
  EXPECT_EXIT(
      {
        ReadyForAStop();
        StopOnUncaughtBadAlloc();
        QTimer::singleShot(0, [] { throw std::bad_alloc(); });
        RunEventsCatchingNothing();
      },
      testing::ExitedWithCode(255), testing::HasSubstr("box[" + kUnknownSizeBox + "|ui]"));
  EXPECT_EXIT(
      {
        ReadyForAStop();
        StopOnUncaughtBadAlloc();
        std::thread([] { throw std::bad_alloc(); }).detach();
        RunEventsCatchingNothing();
      },
      testing::ExitedWithCode(255), testing::HasSubstr("box[" + kUnknownSizeBox + "|ui]"));
}

// From its claim on, a stop ends the process whatever meets it on the way:
// a fatal signal in a library that the box or the release of the windows
// calls (it tripped over what the stop left half made), or a UI thread that
// never comes back from building the box (it waits for a lock that the stop
// left held). The text is out by then; the end is -1, never the signal or a
// hang. And before the application is whole there is no box to try.
TEST_F(FatalStopInAChild, WhateverMeetsTheStopItEndsWithMinusOne) {
  for (const int signal : {SIGSEGV, SIGABRT}) {
    EXPECT_EXIT(
        {
          ReadyForAStop();
          SetFatalErrorBoxHook([signal](QMessageBox&) { raise(signal); });
          FatalRuntimeError(Text("signal"));
        },
        testing::ExitedWithCode(255), testing::HasSubstr("错误信息：signal"))
        << strsignal(signal);
  }
  EXPECT_EXIT(
      {
        ReadyForAStop();  // its alarm ends a hang by a signal
        StartFatalStopWatch();
        SetFatalStopWaitForUiThread(std::chrono::milliseconds(500));
        SetFatalErrorBoxHook([](QMessageBox&) {
          for (;;) pause();
        });
        FatalRuntimeError(Text("stuck"));
      },
      testing::ExitedWithCode(255), testing::HasSubstr("错误信息：stuck"));
  EXPECT_EXIT(
      {
        ReadyForAStop();
        DisarmFatalStopBox();
        FatalRuntimeError(Text("early"));
      },
      testing::ExitedWithCode(255),
      testing::AllOf(testing::HasSubstr("错误信息：early"), testing::Not(testing::HasSubstr("box["))));
}

TEST(FatalRuntimeError, LoadingAWindowThatTheLayoutsLackIsOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(LoadWindow(0x52010099), testing::ExitedWithCode(255), "错误信息：载入启动窗口失败");
}

TEST(RuntimeInit, MakesTheProgramFolderTheCurrentDirectory) {
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path("/");
  RuntimeInit();
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
  std::filesystem::current_path(before);
}

TEST(FileSizeOf, GivesTheSizeOrMinusOne) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "melquin-filesize-test";
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "歌曲.mp3") << std::string(1234, 'x');
  const std::string gbkFolder = Utf8ToGbk(folder.string());
  EXPECT_EQ(FileSizeOf(Text(gbkFolder + "/\xb8\xe8\xc7\xfa.mp3")), 1234);  // the GBK name of the UTF-8 file
  EXPECT_EQ(FileSizeOf(Text(gbkFolder + "/missing.mp3")), -1);
  EXPECT_EQ(FileSizeOf(Text(gbkFolder)), -1);  // a folder is no file
  EXPECT_EQ(FileSizeOf(std::nullopt), -1);
  std::filesystem::remove_all(folder);
}

TEST(ProgramStart, RunsUntilTheFrameCloseButtonAndReturnsZeroThenReleasesTheGlobals) {
  const std::filesystem::path before = std::filesystem::current_path();
  // Blank, as no start has set it up: what the created event finds below
  // comes from this start.
  DownloadParams = TaskParam{};
  // The window's created event comes before the window is shown: the state
  // must be whole by then.
  int createdEvents = 0;
  int32_t connectTimeoutAtCreation = 0;
  bool shownAtCreation = true;
  SetKitEventObserver([&](uint32_t window, uint32_t unit, int) {
    if (window != kMainWindow || unit != kMainWindow) return;
    ++createdEvents;
    connectTimeoutAtCreation = DownloadParams.ConnectTimeoutMs;
    shownAtCreation = KitWindowWidget(kMainWindow) && KitWindowWidget(kMainWindow)->isVisible();
  });
  bool clicked = false;
  // Once the loop runs, a user clicks the frame's close button.
  std::function<void()> clickClose = [&] {
    if (QWidget* close = KitTitleBarButton(kMainWindow, TitleBarButton::Close); close && close->isVisible()) {
      LeftClick(close);
      clicked = true;
    } else {
      QTimer::singleShot(10, clickClose);
    }
  };
  QTimer::singleShot(0, clickClose);
  EXPECT_EQ(ProgramStart(), 0);
  SetKitEventObserver(nullptr);
  EXPECT_TRUE(clicked);
  ASSERT_EQ(createdEvents, 1);
  EXPECT_FALSE(shownAtCreation);
  EXPECT_EQ(connectTimeoutAtCreation, 20000) << "the globals were not set up before the window was loaded";
  EXPECT_FALSE(IsWindowLoaded(kMainWindow));
  EXPECT_TRUE(DownloadParams.FtpUser.has_value());  // released only at the run time's exit
  EXPECT_EQ(RuntimeExit(0), 0);
  EXPECT_FALSE(DownloadParams.FtpUser.has_value());
  std::filesystem::current_path(before);
}

}  // namespace
