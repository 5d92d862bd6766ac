// Property reads and writes from a download thread: the store's semantics,
// the coalesced mirror into the widgets, and what happens after the close.
#include <QPlainTextEdit>
#include <atomic>

#include "app/texts.h"
#include "tests/ui/ui_support.h"

namespace {

using StoreTest = MainWindowTest;

// Counts the queued calls that reach the window.
class MetaCallCounter : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MetaCall) ++count;
    return false;
  }
  int count = 0;
};

TEST_F(StoreTest, AThreadReadsItsOwnWritesAtOnceAndTheWidgetsFollowOnTheUiThread) {
  std::thread task([] {
    Write(kLogBox, kPropContent, Text("line"));
    EXPECT_EQ(ReadText(kLogBox), "line");
    Write(kLogBox, kPropContent, Text(std::string()));
    EXPECT_EQ(ReadText(kLogBox), std::nullopt);  // an empty box reads as missing
    Write(kProgressBar, kPropContent, 250);
    EXPECT_EQ(ReadInt(kProgressBar), 100);
    Write(kFrameControl, kPropTitle, Text(texts::kTitleDone));
    EXPECT_EQ(ReadText(kFrameControl, kPropTitle), texts::kTitleDone);
    Write(kLogBox, kPropContent, Text(std::string(texts::kVideoHeader) + "\r\nname.mp4"));
  });
  task.join();
  // Nothing has touched a widget yet: that waits for the UI thread.
  EXPECT_EQ(window->windowTitle(), "Melquin");
  EXPECT_TRUE(WaitUntil([&] { return window->windowTitle() == QString::fromUtf8("Zarvek-下载完成!!!"); }));
  EXPECT_EQ(static_cast<QPlainTextEdit*>(Control(kLogBox))->toPlainText(), QString::fromUtf8("MV下载：\nname.mp4"));
}

TEST_F(StoreTest, ManyWritesFromAThreadNeverWaitForTheUiAndPostOneCall) {
  MetaCallCounter counter;
  window->installEventFilter(&counter);
  // The UI thread does not run while the task writes: were a write to wait
  // for it, the join would never return.
  std::thread task([] {
    for (int i = 0; i < 50000; ++i) {
      Write(kProgressBar, kPropContent, i / 500);
      Write(kFrameControl, kPropTitle, Text("t" + std::to_string(i / 500)));
    }
  });
  task.join();
  EXPECT_EQ(ReadInt(kProgressBar), 99);
  PumpEvents();
  EXPECT_EQ(counter.count, 1);
  EXPECT_EQ(window->windowTitle(), "t99");

  // A later write posts again.
  std::thread([] { Write(kFrameControl, kPropTitle, Text("again")); }).join();
  PumpEvents();
  EXPECT_EQ(counter.count, 2);
  EXPECT_EQ(window->windowTitle(), "again");
  window->removeEventFilter(&counter);
}

TEST_F(StoreTest, AReadJoinWriteUnderTheLockIsNotInterleavedWithAnotherWriter) {
  std::atomic<bool> locked{false}, otherWriting{false}, otherWrote{false};
  std::thread appender([&] {
    auto lock = LockProperties();
    const Text log = ReadText(kLogBox);
    locked = true;
    // The other writer's chance to write in between counts from its write,
    // not from its thread's start, which a busy machine can put off.
    while (!otherWriting) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(otherWrote);  // the other writer waits for the lock
    Write(kLogBox, kPropContent, Text(Join({View(log), "\r\nappended"})));
  });
  while (!locked) std::this_thread::yield();
  std::thread other([&] {
    otherWriting = true;
    Write(kLogBox, kPropContent, Text(texts::kVideoHeader));
    otherWrote = true;
  });
  appender.join();
  other.join();
  EXPECT_EQ(ReadText(kLogBox), texts::kVideoHeader);  // the reset came after the whole append
}

TEST_F(StoreTest, AfterTheCloseAThreadReadsNothingAndItsWritesAreDropped) {
  LeftClick(KitTitleBarButton(kMainWindow, TitleBarButton::Close));
  ASSERT_FALSE(IsWindowLoaded(kMainWindow));
  std::thread late([] {
    Write(kLogBox, kPropContent, Text("late"));
    Write(kProgressBar, kPropContent, 50);
    EXPECT_EQ(ReadText(kLogBox), std::nullopt);
    EXPECT_EQ(ReadInt(kSongRadio, kPropSelected), 0);
    EXPECT_EQ(ReadInt(kProgressBar), 0);
  });
  late.join();
  PumpEvents();

  // A window loaded again starts from the layout's first values.
  LoadWindow(kMainWindow);
  EXPECT_EQ(ReadText(kLogBox), texts::kSongHeader);
  EXPECT_EQ(ReadInt(kProgressBar), 0);
}

TEST_F(StoreTest, TheUiThreadReachingAClosedWindowIsAFatalError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  window->close();
  const char* expected = "错误信息：未载入欲访问窗口组件所在的窗口";
  EXPECT_EXIT(ReadText(kLogBox), testing::ExitedWithCode(255), expected);
  EXPECT_EXIT(Write(kProgressBar, kPropContent, 1), testing::ExitedWithCode(255), expected);
}

}  // namespace
