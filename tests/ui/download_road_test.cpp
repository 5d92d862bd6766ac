// The download road with the window loaded: the click on the UI thread, the
// task's events on its own thread writing the title, the bar and the log
// while the UI thread mirrors and paints them, and the window closed in the
// middle of a download. These are the paths that the sanitizer builds watch
// for races and for memory used after its release.
#include <gmock/gmock.h>
#include <unistd.h>

#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "app/globals.h"
#include "app/texts.h"
#include "platform/allocation.h"
#include "platform/download/task.h"
#include "tests/support/loopback_server.h"
#include "tests/ui/ui_support.h"

namespace {

namespace fs = std::filesystem;

constexpr char kSongName[] = "\xe6\xad\x8c road";  // "歌 road" in UTF-8, as the page has it
constexpr char kSongFile[] = "\xe6\xad\x8c road.mp3";
constexpr char kSongNameGbk[] = "\xb8\xe8 road";

std::string PageFor(const std::string& media) {
  return std::string("{\"song_name\":\"") + kSongName + "\",\"tail_name\":\"\",\"playurl\":\"" + media +
         "\",\"playurl_video\":\"" + media + "\",\"poi_id\":\"1\"}";
}

std::string Bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
  return bytes;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The globals as the start routine sets them up, a desktop folder of its own
// under a fresh home, and the window loaded.
class DownloadRoadTest : public MainWindowTest {
 protected:
  void SetUp() override {
    home_ = fs::temp_directory_path() / ("melquin-road-" + std::to_string(getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_ / "Desktop");
    for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    setenv("HOME", home_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
    InitGlobals();
    MainWindowTest::SetUp();
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    ReleaseGlobals();
    EXPECT_TRUE(TaskThreadGone());
    for (const auto& [name, value] : saved_) {
      if (value) setenv(name, value->c_str(), 1); else unsetenv(name);
    }
    fs::remove_all(home_);
  }

  void Click(const std::string& pageUrl) {
    Write(kAddressBox, kPropContent, Text(pageUrl));
    LeftClick(Control(kDownloadButton));
  }

  // Whether the task's thread has ended, within a generous bound: the task
  // is gone once its thread let it go, and the thread lets the download
  // object's mutex go last.
  static bool TaskThreadGone() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Downloader.shared.use_count() > 1) {
      if (std::chrono::steady_clock::now() > end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    std::lock_guard hold(Downloader.shared->mutex);
    return true;
  }

  fs::path Desktop() const { return home_ / "Desktop"; }

 private:
  fs::path home_;
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(DownloadRoadTest, TaskEventsReachTheWindowWhileItRunsAndPaints) {
  const std::string body = Bytes(3 << 20);
  LoopbackServer media(body);
  media.SetBehaviour({LoopbackServer::Fault::kNone, 0, 6 << 20});  // about half a second
  LoopbackServer page(PageFor(media.Url("/song.mp3")));
  Click(page.Url("/share"));

  ASSERT_TRUE(WaitUntil([] { return !HasTask(Downloader); }, std::chrono::seconds(60)));
  PumpEvents();
  EXPECT_EQ(ReadFile(Desktop() / kSongFile), body);
  EXPECT_EQ(ReadText(kLogBox), std::string(texts::kSongHeader) + "\r\n" + kSongNameGbk + texts::kMp3Succeeded);
  EXPECT_EQ(ReadText(kFrameControl, kPropTitle), texts::kTitleDone);
  EXPECT_EQ(ReadInt(kProgressBar), 100);
  EXPECT_EQ(static_cast<QPlainTextEdit*>(Control(kLogBox))->toPlainText(),
            QString::fromUtf8("歌曲下载：\n歌 road.mp3下载成功！！！"));
}

// Closed before the task has started and while it writes: the task ends on
// its own thread against a closed window, and the release at exit stops it.
TEST_F(DownloadRoadTest, ClosingTheWindowDuringADownloadEndsCleanly) {
  for (const int afterMs : {0, 300}) {
    const std::string body = Bytes(1 << 20);
    LoopbackServer media(body);
    media.SetBehaviour({LoopbackServer::Fault::kNone, 0, 512 << 10});
    LoopbackServer page(PageFor(media.Url("/song.mp3")));
    Click(page.Url("/share"));
    ASSERT_TRUE(HasTask(Downloader)) << afterMs;
    WaitUntil([] { return false; }, std::chrono::milliseconds(afterMs));  // the window runs meanwhile

    window->close();
    PumpEvents();
    EXPECT_FALSE(IsWindowLoaded(kMainWindow)) << afterMs;
    ReleaseGlobals();  // what the exit does: it stops the task
    ASSERT_TRUE(TaskThreadGone()) << afterMs;

    fs::remove_all(Desktop());
    fs::create_directories(Desktop());
    InitGlobals();
    LoadWindow(kMainWindow);
    window = KitWindowWidget(kMainWindow);
    ASSERT_NE(window, nullptr);
  }
}

// Memory refused for the first block of a receive block's size asked for off
// the UI thread: a connection's, on a thread of the task.
std::thread::id uiThread;
std::atomic<bool> refused{false};
void* RefusingAConnectionsBlock(std::size_t size, std::size_t alignment) {
  if (size == 20480 && std::this_thread::get_id() != uiThread && !refused.exchange(true)) return nullptr;
  return SystemAllocation(size, alignment);
}

// A failed allocation on a task's thread ends the process as one on the UI
// thread does: the UI thread shows the box, and the exit code is -1.
TEST_F(DownloadRoadTest, AFailedAllocationOnATaskThreadShowsTheFatalBox) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a ThreadSanitizer build keeps the sanitizer's operator new";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  uiThread = std::this_thread::get_id();
  const FatalErrorBoxHook closing = SetFatalErrorBoxHook([](QMessageBox& box) {
    std::fprintf(stderr, "box[%s|%s|%s]\n", box.windowTitle().toStdString().c_str(), box.text().toStdString().c_str(),
                 std::this_thread::get_id() == uiThread ? "ui" : "other");
    QTimer::singleShot(0, &box, &QMessageBox::accept);
  });
  EXPECT_EXIT(
      {
        LoopbackServer media(Bytes(1 << 20));
        LoopbackServer page(PageFor(media.Url("/song.mp3")));
        SetAllocationSource(RefusingAConnectionsBlock);
        SetFatalStopWaitForUiThread(std::chrono::minutes(10));  // however slow a loaded machine makes the UI thread
        Click(page.Url("/share"));
        WaitUntil([] { return false; }, std::chrono::seconds(60));
      },
      testing::ExitedWithCode(255),
      testing::HasSubstr("box[错误|运行时出错!\r\n\r\n错误信息：分配 20480 字节内存失败!\r\n|ui]"));
  SetFatalErrorBoxHook(closing);
}

// A connection's thread that ends in a fatal stop while it holds its task's
// lock, as a failed allocation in the middle of queueing an event does,
// while the window closes: the exit's release of the download waits its stop
// wait for the connections and goes on, and the box of the stop comes after
// it, where the run time's exit looks for one.
TEST_F(DownloadRoadTest, AStopThatHoldsTheTasksLockStillShowsItsBoxAtTheExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  uiThread = std::this_thread::get_id();
  const FatalErrorBoxHook closing = SetFatalErrorBoxHook([](QMessageBox& box) {
    std::fprintf(stderr, "box[%s|%s]\n", box.text().toStdString().c_str(),
                 std::this_thread::get_id() == uiThread ? "ui" : "other");
    QTimer::singleShot(0, &box, &QMessageBox::accept);
  });
  EXPECT_EXIT(
      {
        LoopbackServer media(Bytes(1 << 20));
        media.SetBehaviour({LoopbackServer::Fault::kPauseAfter, 64 << 10});  // the task runs until the end
        LoopbackServer page(PageFor(media.Url("/song.mp3")));
        // Long enough for the release's stop wait however slow the machine;
        // a release that waits for the lock for ever runs into it instead.
        SetFatalStopWaitForUiThread(std::chrono::seconds(30));
        alarm(120);
        Click(page.Url("/share"));
        std::shared_ptr<DownloadTask> task;
        {
          std::lock_guard hold(Downloader.shared->mutex);
          task = Downloader.shared->task;
        }
        if (!task) std::_Exit(3);
        std::thread([task] {
          task->mutex.lock();
          FatalRuntimeError(Text("held"));
        }).detach();
        while (!FatalStopUnderWay()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        window->close();           // the stop's box is not shown yet: no events run here
        ReleaseGlobals();          // the exit routine, which stops the task
        ServePendingFatalStop();   // as the exit does after each routine
        std::_Exit(4);
      },
      testing::ExitedWithCode(255), testing::HasSubstr("box[运行时出错!\r\n\r\n错误信息：held\r\n|ui]"));
  SetFatalErrorBoxHook(closing);
}

}  // namespace
