// Closing the window while a download runs, in a child process that takes the
// program's own road from start to exit (tests/drivers/window_driver.cpp):
// the process ends with 0 at once, without waiting for the download.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>

#include "tests/e2e/e2e_support.h"
#include "tests/support/loopback_server.h"

namespace {

using e2e::RandomBytes;
using e2e::ReadFile;
using e2e::SharePage;

const QString kDriver = QStringLiteral(MELQUIN_DRIVER_DIR "/window_driver");

struct DriverRun {
  bool finished = false;
  QProcess::ExitStatus status = QProcess::CrashExit;
  int code = -1;
  std::string output;
};

// Runs the driver with HOME and XDG_CONFIG_HOME as the home folder set them;
// a driver that has not ended within the bound is killed.
DriverRun RunDriver(const QStringList& arguments, std::chrono::milliseconds bound) {
  QProcess child;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  child.setProcessEnvironment(environment);
  child.start(kDriver, arguments);
  DriverRun run;
  if (!child.waitForStarted(10000)) return run;
  run.finished = child.waitForFinished(static_cast<int>(bound.count()));
  if (!run.finished) {
    child.kill();
    child.waitForFinished(10000);
  }
  run.status = child.exitStatus();
  run.code = child.exitCode();
  run.output = child.readAllStandardOutput().toStdString() + child.readAllStandardError().toStdString();
  return run;
}

// Twenty times in a row, by the frame's close button and by Esc in turn.
TEST(ClosingDuringADownload, EndsTheProcessWithZeroWithoutWaitingForTheDownload) {
  // Ten ranges of 400 KiB at 64 KiB/s a connection: the download needs more
  // than six seconds, its first block comes within the first.
  const std::string bytes = RandomBytes(4 << 20, 11);
  for (int run = 0; run < 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    e2e::HomeFolder home;
    LoopbackServer media(bytes);
    media.SetBehaviour({LoopbackServer::Fault::kNone, 0, 64 << 10});
    LoopbackServer page(SharePage("Song", media.Url("/a.mp3"), media.Url("/a.mp4")));
    const QString closeBy = run % 2 == 0 ? "--close-by=button" : "--close-by=esc";
    const DriverRun result = RunDriver({QString::fromStdString(page.Url("/share/9")), closeBy, "--limit-ms=60000"},
                                 std::chrono::seconds(90));

    ASSERT_TRUE(result.finished) << "hung:\n" << result.output;
    EXPECT_EQ(result.status, QProcess::NormalExit) << result.output;
    EXPECT_EQ(result.code, 0) << result.output;
    EXPECT_NE(result.output.find("\nprogress "), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("\nclosing "), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("\nended "), std::string::npos) << "the task ended first:\n" << result.output;
    // The file stands at its full length, its missing parts still zeros: the
    // process did not wait for the rest.
    const std::optional<std::string> file = ReadFile(home.Desktop() / "Song.mp3");
    ASSERT_TRUE(file.has_value()) << result.output;
    EXPECT_EQ(file->size(), bytes.size());
    EXPECT_NE(*file, bytes);
    if (HasFailure()) break;  // one failed run tells enough
  }
}

}  // namespace
