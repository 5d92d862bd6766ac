// The program as a process of its own on a machine that runs out: memory
// refused at points along its road, on the UI thread and on the task's
// threads, threads that cannot be had, and a limit on its address space.
// Whatever runs out and wherever, the process ends: with the fatal stop's
// text and exit code -1 (255), or, where the program itself can go on, as
// it does without a fault. Never by a signal, and never does it hang.
//
// The refusals come from a library preloaded into the driver
// (tests/preload/refuse_memory.cpp), which a sanitizer's run time rules out:
// a sanitizer build skips these tests.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_server.h"

namespace {

using e2e::DriverRun;
using e2e::HomeFolder;
using e2e::RunDriver;
using e2e::StepTime;
using namespace std::chrono_literals;

#ifdef MELQUIN_PRELOAD
constexpr char kPreload[] = MELQUIN_PRELOAD;
#else
constexpr char kPreload[] = "";
#endif

// Only a hang runs into this.
constexpr auto kBound = 90s;
// A stop that stands still ends this soon: short, so that the runs that meet
// one (a refusal inside a library call that holds the library's own lock,
// which the box then needs) take little time.
const std::string kStopWait = "--stop-wait-ms=2000";

constexpr char kStopHead[] = "运行时出错!\r\n\r\n错误信息：";
constexpr char kOutOfMemory[] = "分配内存失败!";

// The number after `key` on the line that starts with it (the first such
// line), -1 when there is none.
long Count(const std::string& output, const std::string& key, int field = 0) {
  const std::size_t at = output.find("\n" + key + " ");
  if (at == std::string::npos) return -1;
  const char* text = output.c_str() + at + key.size() + 2;
  for (int skipped = 0; skipped < field; ++skipped) text = std::strchr(text, ' ') + 1;
  return std::atol(text);
}

std::string Describe(const DriverRun& run) {
  if (!run.started) return "did not start";
  if (!run.finished) return "hung";
  if (WIFSIGNALED(run.status)) return std::string("ended by signal ") + strsignal(WTERMSIG(run.status));
  return "ended with code " + std::to_string(WEXITSTATUS(run.status));
}

bool EndedWith(const DriverRun& run, int code) {
  return run.finished && WIFEXITED(run.status) && WEXITSTATUS(run.status) == code;
}

// The fatal stop's end: its text on stderr, and the box when one came.
void ExpectTheStop(const DriverRun& run) {
  EXPECT_TRUE(EndedWith(run, 255)) << Describe(run) << "\n" << run.output;
  EXPECT_NE(run.output.find(kStopHead), std::string::npos) << run.output;
}

// Fontconfig, short of memory, finds its caches unreadable and writes them
// anew, empty; run as root, it would do so in the machine's own cache
// folder. So the runs here read the machine's caches but write to a folder
// of their own, which comes first.
class FontCache {
 public:
  FontCache() {
    char pattern[] = "/tmp/melquin-fonts-XXXXXX";
    root_ = mkdtemp(pattern);
    std::ofstream(root_ / "fonts.conf") << "<?xml version=\"1.0\"?>\n"
                                            "<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                                            "<fontconfig>\n  <cachedir>"
                                         << (root_ / "cache").string()
                                         << "</cachedir>\n  <include>/etc/fonts/fonts.conf</include>\n</fontconfig>\n";
  }
  ~FontCache() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  std::string Setting() const { return "FONTCONFIG_FILE=" + (root_ / "fonts.conf").string(); }

 private:
  std::filesystem::path root_;
};

class Exhaustion : public testing::Test {
 protected:
  void SetUp() override {
    if (!*kPreload) GTEST_SKIP() << "a sanitizer's run time leaves no room for the refusing library";
  }
  // The driver with the refusing library preloaded and set by `settings`.
  DriverRun Refusing(const HomeFolder& home, std::vector<std::string> arguments, std::vector<std::string> settings) {
    settings.push_back(std::string("LD_PRELOAD=") + kPreload);
    settings.push_back(fonts_.Setting());
    arguments.push_back("--accept-box");
    arguments.push_back(kStopWait);
    return RunDriver(home, std::move(arguments), kBound, std::move(settings));
  }
  // The driver under a limit on its address space, in KiB; 0 for none.
  DriverRun Limited(const HomeFolder& home, std::vector<std::string> arguments, long limitKib) {
    std::vector<std::string> shell;
    if (limitKib > 0) shell = {"/bin/sh", "-c", "ulimit -v " + std::to_string(limitKib) + " && exec \"$0\" \"$@\""};
    arguments.push_back("--accept-box");
    arguments.push_back(kStopWait);
    return RunDriver(home, std::move(arguments), kBound, {fonts_.Setting()}, std::move(shell));
  }

 private:
  FontCache fonts_;
};

// `count` points spread over 1 to `total`, the first and the last among them.
std::vector<long> Spread(long total, int count) {
  std::vector<long> points;
  for (int i = 0; i < count; ++i) points.push_back(1 + (total - 1) * i / (count - 1));
  points.erase(std::unique(points.begin(), points.end()), points.end());
  return points;
}

// From the application's first steps to the window on the screen: the
// program's allocations (its own and every library's operator new) on the
// UI thread, refused one at a time. A refusal before the application is
// whole can show no box; one inside a library's locked call cannot have the
// box that needs that lock; either still ends the process.
TEST_F(Exhaustion, ARefusedAllocationAnywhereInTheStartEndsInTheStop) {
  HomeFolder home;
  const DriverRun counting = Refusing(home, {"--close-at=shown"}, {"MELQUIN_REFUSE_CALLER=program"});
  ASSERT_TRUE(EndedWith(counting, 0)) << Describe(counting) << "\n" << counting.output;
  const long total = Count(counting.output, "counts");
  ASSERT_GT(total, 100) << counting.output;

  for (const long point : Spread(total, 40)) {
    SCOPED_TRACE("allocation " + std::to_string(point) + " of " + std::to_string(total));
    const DriverRun run = Refusing(home, {"--close-at=shown"},
                                   {"MELQUIN_REFUSE_CALLER=program", "MELQUIN_REFUSE_AT=" + std::to_string(point)});
    ExpectTheStop(run);
    if (HasFailure()) break;  // one failed point tells enough
  }
}

// An X server of its own (Xvfb), for as long as the test holds it; no
// display when Xvfb cannot be had.
class XServer {
 public:
  XServer() {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return;
    // Xvfb picks a free display itself and writes its number to the pipe.
    const bool started = server_.Start({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                                       {}, {.fd = pipeFds[1], .childFd = 3});
    close(pipeFds[1]);
    std::string number;
    char c = 0;
    while (started && read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipeFds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  // Empty when there is none.
  const std::string& Display() const { return display_; }

 private:
  ChildProcess server_;
  std::string display_;
};

// Refusals inside the library calls where a stop meets the most: inside
// QObject::connect, which holds a lock of Qt's that building the box needs
// again; and, on a real X server, inside QBackingStore::resize, which leaves
// the window's backing store half made for the box's event loop to paint.
TEST_F(Exhaustion, ARefusalInsideALockedOrHalfMadeLibraryCallEndsInTheStop) {
  HomeFolder home;
  const std::string connect = "MELQUIN_REFUSE_IN=_ZN14QObjectPrivate11connectImpl";
  const DriverRun counting =
      Refusing(home, {"--close-at=shown"}, {"MELQUIN_REFUSE_CALLER=program", connect, "MELQUIN_REFUSE_AT=0"});
  const long total = Count(counting.output, "counts");
  ASSERT_GT(total, 0) << counting.output;
  for (const long point : Spread(total, 8)) {
    SCOPED_TRACE("connect's allocation " + std::to_string(point) + " of " + std::to_string(total));
    ExpectTheStop(Refusing(home, {"--close-at=shown"},
                           {"MELQUIN_REFUSE_CALLER=program", connect, "MELQUIN_REFUSE_AT=" + std::to_string(point)}));
    if (HasFailure()) return;
  }

  const XServer x;
  if (x.Display().empty()) GTEST_SKIP() << "Xvfb (Debian: xvfb) is missing";
  const DriverRun run = Refusing(home, {"--close-at=shown"},
                                 {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.Display(), "MELQUIN_REFUSE_CALLER=program",
                                  "MELQUIN_REFUSE_IN=_ZN13QBackingStore6resize"});
  ExpectTheStop(run);
  EXPECT_NE(run.output.find("\nbox "), std::string::npos) << run.output;
}

// Each thread of the start refused in turn, and every later one with it:
// the watch over a fatal stop, the platform's own and those of Qt's thread
// pool, whose painting would wait for ever for the work of a thread that
// never started.
TEST_F(Exhaustion, AThreadThatCannotStartEndsInTheStop) {
  HomeFolder home;
  const DriverRun counting = Refusing(home, {"--close-at=shown"}, {});
  ASSERT_TRUE(EndedWith(counting, 0)) << Describe(counting) << "\n" << counting.output;
  const long threads = Count(counting.output, "counts", 1);
  ASSERT_GT(threads, 0) << counting.output;

  for (long thread = 1; thread <= threads; ++thread) {
    SCOPED_TRACE("thread " + std::to_string(thread) + " of " + std::to_string(threads));
    const DriverRun run =
        Refusing(home, {"--close-at=shown"}, {"MELQUIN_REFUSE_THREADS_FROM=" + std::to_string(thread)});
    ExpectTheStop(run);
    EXPECT_NE(run.output.find(kOutOfMemory), std::string::npos) << run.output;
    if (HasFailure()) break;
  }
}

// With the window up, the download's own task thread refused: the click
// ends in the stop and its box, not in a task that silently never starts.
TEST_F(Exhaustion, ADownloadWhoseTaskThreadCannotStartEndsInTheStop) {
  HomeFolder home;
  const DriverRun counting = Refusing(home, {"--close-at=shown"}, {});
  const long threads = Count(counting.output, "counts", 1);
  ASSERT_GT(threads, 0) << counting.output;
  LoopbackServer media(e2e::RandomBytes(1 << 20, 21));
  LoopbackServer page(e2e::SharePage("Song", media.Url("/a.mp3"), media.Url("/a.mp4")));

  const DriverRun run = Refusing(home, {page.Url("/share/1"), "--close-at=end"},
                                 {"MELQUIN_REFUSE_THREADS_FROM=" + std::to_string(threads + 1)});
  ExpectTheStop(run);
  EXPECT_NE(run.output.find(std::string("box ") + "运行时出错!\\n\\n错误信息：" + kOutOfMemory), std::string::npos)
      << run.output;
  EXPECT_GE(StepTime(run.output, "clicked"), 0) << run.output;
}

// A download under a limit on the address space (ulimit -v), from just above
// the least that lets the window show to well above what the whole download
// needs. Each run ends: with the whole file, with a download or a page that
// failed and says so, or in the stop. (Below that least, the libraries that
// build the window fail before the program's own code runs.)
TEST_F(Exhaustion, UnderAnAddressSpaceLimitADownloadEndsOrTheProcessStops) {
  const std::string bytes = e2e::RandomBytes(16 << 20, 22);
  LoopbackServer media(bytes);
  LoopbackServer page(e2e::SharePage("Song", media.Url("/a.mp3"), media.Url("/a.mp4")));
  auto download = [&](long limitKib) {
    HomeFolder home;
    DriverRun run = Limited(home, {page.Url("/share/2"), "--close-at=end"}, limitKib);
    const std::optional<std::string> file = e2e::ReadFile(home.Desktop() / "Song.mp3");
    return std::make_pair(std::move(run), file == bytes);
  };

  // What the process reserves follows what it uses: a download that needs
  // some 50 MB of memory fits in 400 MiB of address space.
  {
    const auto [run, complete] = download(400 << 10);
    EXPECT_TRUE(EndedWith(run, 0)) << Describe(run) << "\n" << run.output;
    EXPECT_TRUE(complete) << run.output;
  }

  // The least limit under which the window shows, to a mebibyte.
  long fails = 32 << 10, shows = 400 << 10;
  while (shows - fails > 1024) {
    const long middle = (fails + shows) / 2;
    HomeFolder home;
    const DriverRun run = Limited(home, {"--close-at=shown"}, middle);
    (EndedWith(run, 0) ? shows : fails) = middle;
  }

  for (long limit = shows + (4 << 10); limit <= shows + (96 << 10); limit += 4 << 10) {
    SCOPED_TRACE("ulimit -v " + std::to_string(limit));
    const auto [run, complete] = download(limit);
    ASSERT_TRUE(run.finished) << "hung:\n" << run.output;
    ASSERT_TRUE(WIFEXITED(run.status)) << Describe(run) << "\n" << run.output;
    if (WEXITSTATUS(run.status) == 255) {
      ExpectTheStop(run);
    } else {
      // The task's end, or the page's failure, came and was told; a task
      // told complete left the whole file.
      EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.output;
      EXPECT_GE(StepTime(run.output, "ended"), 0) << run.output;
      if (run.output.find(" complete\n") != std::string::npos) {
        EXPECT_TRUE(complete) << run.output;
      }
    }
    if (HasFailure()) break;
  }
}

}  // namespace
