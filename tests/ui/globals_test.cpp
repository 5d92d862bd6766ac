// The global state: the download parameters' defaults and the release.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/globals.h"
#include "tests/support/loopback_server.h"

namespace {

// Each test starts from freshly set-up globals and releases them at its end, so no test sees what
// another left behind.
class GlobalsTest : public testing::Test {
 protected:
  void SetUp() override { InitGlobals(); }
  void TearDown() override { ReleaseGlobals(); }
};

TEST_F(GlobalsTest, DownloadParametersStartWithTheirDefaults) {
  const TaskParam& p = DownloadParams;
  EXPECT_EQ(p.FileExistsPolicy, 1);
  EXPECT_EQ(p.Url, std::string());  // empty, not missing
  EXPECT_EQ(p.SavePath, std::string());
  EXPECT_EQ(p.FtpUser, "anonymous");
  EXPECT_EQ(p.FtpPassword, kAnonymousFtpPassword);
  EXPECT_EQ(p.FtpPassword->size(), 17u);
  EXPECT_NE(p.FtpPassword->find('@'), std::string::npos);
  EXPECT_EQ(p.ConnectionCount, 1);
  EXPECT_EQ(p.SpeedLimit, 0u);
  EXPECT_EQ(p.ConnectTimeoutMs, 20000);
  EXPECT_EQ(p.SendTimeoutMs, 20000);
  EXPECT_EQ(p.ReceiveTimeoutMs, 20000);
  EXPECT_EQ(p.StopWaitMs, 1000);
  // The same 20480-byte receive block that the download road test refuses to a connection's
  // thread.
  EXPECT_EQ(p.ReceiveBlockSize, 20480);
  EXPECT_EQ(p.SendBlockSize, 1024);
  EXPECT_EQ(p.StatusCallback, nullptr);
  EXPECT_EQ(p.EventCallback, nullptr);
  EXPECT_EQ(p.AuxText, std::string());
  EXPECT_EQ(p.FtpTransferType, 1);
  EXPECT_EQ(p.BinaryExtensions, ".exe|.rar|.zip|.gif|.jpg|.mp3|.rm");
  EXPECT_EQ(p.ProxyServer, std::nullopt);
  EXPECT_EQ(p.Referer, std::nullopt);

  // Besides the parameters, the page, match and song state starts unset, with no task and a total
  // of zero.
  EXPECT_EQ(AddressText, std::nullopt);
  EXPECT_EQ(PageText, std::nullopt);
  EXPECT_EQ(MatchText, std::nullopt);
  EXPECT_EQ(SongName, std::nullopt);
  EXPECT_TRUE(SearchMatches.empty());
  EXPECT_EQ(AudioUrlPattern.compiled, nullptr);
  EXPECT_FALSE(HasTask(Downloader));
  EXPECT_EQ(TotalSize, 0);
}

TEST_F(GlobalsTest, ReleaseRightAfterStartAndAfterUseLeavesNothingBehind) {
  // A server that answers with a header and then sends nothing, so that the
  // task started below still runs when the globals are released.
  LoopbackServer server(std::string(100000, 'x'));
  server.SetBehaviour({LoopbackServer::Fault::kStallAfter, 0, 0});
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "melquin-globals-test";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  // The first pass releases globals that were only set up; the second releases them with a task
  // still running and every kind of field filled, after a second InitGlobals over the one from
  // SetUp.
  for (bool used : {false, true}) {
    InitGlobals();
    if (used) {
      DownloadParams.Url = server.Url("/song.mp3");
      DownloadParams.SavePath = (folder / "song.mp3").string();
      // The stalling server keeps this task running until the release below, so the release must
      // stop it rather than find it already done.
      ASSERT_TRUE(AddTask(Downloader, DownloadParams));
      AddressText = "http://a/b";
      PageText = "page";
      MatchText = "m";
      SongName = "s";
      SearchMatches.resize(2);
      SearchMatches[0].groups.resize(2);
      // Set after the task was added, so only the release, not the task's end, can clear them.
      DownloadParams.Referer = "r";
      DownloadParams.ConnectionCount = 10;
    }
    ASSERT_EQ(HasTask(Downloader), used);
    ReleaseGlobals();
    EXPECT_EQ(AddressText, std::nullopt) << used;
    EXPECT_EQ(PageText, std::nullopt) << used;
    EXPECT_EQ(MatchText, std::nullopt) << used;
    EXPECT_EQ(SongName, std::nullopt) << used;
    EXPECT_TRUE(SearchMatches.empty()) << used;
    // Released text fields become nullopt, not the empty strings that Url and SavePath start as.
    for (const Text* field : {&DownloadParams.Url, &DownloadParams.SavePath, &DownloadParams.FtpUser,
                              &DownloadParams.FtpPassword, &DownloadParams.AuxText, &DownloadParams.BinaryExtensions,
                              &DownloadParams.ProxyServer, &DownloadParams.Referer}) {
      EXPECT_EQ(*field, std::nullopt) << used;
    }
    // The release zeroes the count rather than restoring its default of 1.
    EXPECT_EQ(DownloadParams.ConnectionCount, 0) << used;
    EXPECT_FALSE(HasTask(Downloader)) << used << ": the release stops the running task";
  }
  // The stopped task's thread lets go of the object last; wait for it, so
  // that it does not outlive the server and the folder.
  for (int i = 0; i < 1000 && Downloader.shared.use_count() > 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(Downloader.shared.use_count(), 1) << "the stopped task did not end";
  std::filesystem::remove_all(folder);
  InitGlobals();  // for TearDown
}

}  // namespace
