// The program as a process of its own, which takes the program's road from
// start to exit (tests/drivers/window_driver.cpp): closing the window while
// a download runs, and a home without a desktop folder.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "tests/e2e/e2e_support.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_server.h"
#include "tests/support/slowdown.h"

namespace {

using e2e::DriverRun;
using e2e::RandomBytes;
using e2e::ReadFile;
using e2e::RunDriver;
using e2e::SharePage;
using e2e::StepTime;

// Twenty times in a row, by the frame's close button and by Esc in turn.
TEST(ClosingDuringADownload, EndsTheProcessWithZeroWithoutWaitingForTheDownload) {
  // Ten ranges of 400 KiB. The first answer comes at 32 KiB/s, so its first
  // block comes within the first second and its connection is still busy
  // at the close; the other ranges' answers are held, so the download runs
  // until the window closes however slow the machine.
  const std::string bytes = RandomBytes(4 << 20, 11);
  double slowestExitMs = 0;
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    e2e::HomeFolder home;
    LoopbackServer media(bytes);
    media.SetBehaviour({LoopbackServer::Fault::kNone, 0, 32 << 10});
    media.HoldAnswers(1);
    LoopbackServer page(SharePage("Song", media.Url("/a.mp3"), media.Url("/a.mp4")));
    const char* closeBy = run % 2 == 0 ? "--close-by=button" : "--close-by=esc";
    const DriverRun result = RunDriver(home, {page.Url("/share/9"), closeBy, "--limit-ms=60000"}, std::chrono::seconds(90));

    ASSERT_TRUE(result.started);
    ASSERT_TRUE(result.finished) << "hung:\n" << result.output;
    ASSERT_TRUE(WIFEXITED(result.status)) << result.output;
    EXPECT_EQ(WEXITSTATUS(result.status), 0) << result.output;
    EXPECT_GE(StepTime(result.output, "progress"), 0) << result.output;
    EXPECT_LT(StepTime(result.output, "ended"), 0) << "the task ended first:\n" << result.output;
    // From the close to the end of the run time's exit: the stop wait of one
    // second at most, and a margin that only a hang exceeds, or a wait for
    // the held ranges, which the tool would give up only after 20 s.
    const double closing = StepTime(result.output, "closing");
    const double exited = StepTime(result.output, "exited");
    ASSERT_GE(closing, 0) << result.output;
    EXPECT_LT(exited - closing, 1000 + 4000 * kSlowdown) << result.output;
    slowestExitMs = std::max(slowestExitMs, exited - closing);
    // The file stands at its full length, its missing parts still zeros: the
    // process did not wait for the rest.
    const std::optional<std::string> file = ReadFile(home.Desktop() / "Song.mp3");
    ASSERT_TRUE(file.has_value()) << result.output;
    EXPECT_EQ(file->size(), bytes.size());
    EXPECT_NE(*file, bytes);
    if (HasFailure()) break;  // one failed run tells enough
  }
  RecordProperty("slowest_exit_ms", std::to_string(static_cast<int>(slowestExitMs)));
}

// Without a desktop folder the file goes to the program's own folder, which
// the run time made the current directory.
TEST(WithoutADesktopFolder, TheFileLandsInTheProgramsFolder) {
  const std::string bytes = RandomBytes(100000, 12);
  const std::string name = "melquin-e2e-" + std::to_string(getpid());
  const std::filesystem::path saved = std::filesystem::path(MELQUIN_DRIVER_DIR) / (name + ".mp3");
  e2e::HomeFolder home;
  std::filesystem::remove(home.Desktop());
  LoopbackServer media(bytes);
  LoopbackServer page(SharePage(name, media.Url("/a.mp3"), media.Url("/a.mp4")));
  const DriverRun result = RunDriver(home, {page.Url("/share/10"), "--close-at=end"}, std::chrono::seconds(90));
  const std::optional<std::string> file = ReadFile(saved);
  std::filesystem::remove(saved);

  ASSERT_TRUE(result.finished) << result.output;
  ASSERT_TRUE(WIFEXITED(result.status)) << result.output;
  EXPECT_EQ(WEXITSTATUS(result.status), 0) << result.output;
  EXPECT_NE(result.output.find("\nended "), std::string::npos) << result.output;
  EXPECT_EQ(file, bytes);
  EXPECT_EQ(home.HomeEntries(), (std::vector<std::string>{".config", "driver.out"}));
}

}  // namespace
