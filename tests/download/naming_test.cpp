// The target file's name: numbering when the name is taken, its limits, the
// tool's GBK path, and what a file that exists keeps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/download/naming.h"
#include "tests/download/fixture.h"
#include "tests/support/loopback_server.h"

using download::NumberedName;

TEST(NumberedNameTest, Table) {
  struct Case {
    const char* path;
    const char* next;  // nullptr: no next name
  };
  const Case cases[] = {
      {"/d/Song.mp3", "/d/Song(1).mp3"},
      {"/d/Song(1).mp3", "/d/Song(2).mp3"},
      {"/d/Song(9).mp3", "/d/Song(10).mp3"},
      {"/d/Song(98).mp3", "/d/Song(99).mp3"},
      {"/d/Song(99).mp3", nullptr},
      {"/d/Song(0).mp3", nullptr},
      {"/d/Song(123).mp3", nullptr},
      {"/d/A.B.mp3", "/d/A(1).B.mp3"},
      {"/d/.mp3", "/d/(1).mp3"},
      {"/d.x/Song", "/d.x/Song(1)"},
      {"Song.mp3", "Song(1).mp3"},
      {"/d/Song (live).mp3", "/d/Song (live)(1).mp3"},
      {"/d/Song (live)(2).mp3", "/d/Song (live)(3).mp3"},
      {"/d/Song(ab).mp3", "/d/Song(ab)(1).mp3"},
      {"/d/Song().mp3", "/d/Song()(1).mp3"},
      {"/d/Song(1)x.mp3", "/d/Song(1)x(1).mp3"},
  };
  for (const Case& c : cases) {
    const auto next = NumberedName(c.path);
    if (c.next) {
      EXPECT_EQ(next, std::string(c.next)) << c.path;
    } else {
      EXPECT_FALSE(next) << c.path << " gave " << *next;
    }
  }
}

TEST(SafeFileNameTest, OneComponentOnly) {
  EXPECT_EQ(download::SafeFileName("a.mp3"), "a.mp3");
  EXPECT_EQ(download::SafeFileName("../../etc/passwd"), "passwd");
  EXPECT_EQ(download::SafeFileName("C:\\x\\y.mp3"), "y.mp3");
  EXPECT_EQ(download::SafeFileName("a\x01\x7f.mp3"), "a__.mp3");
  EXPECT_EQ(download::SafeFileName(".."), "");
  EXPECT_EQ(download::SafeFileName("x/"), "");
  EXPECT_EQ(download::SafeFileName("\xc4\xe3\xba\xc3.mp3"), "\xe4\xbd\xa0\xe5\xa5\xbd.mp3") << "GBK becomes UTF-8";
  EXPECT_EQ(download::SafeFileName("\xe4\xbd\xa0.mp3"), "\xe4\xbd\xa0.mp3") << "UTF-8 stays";
}

class NamingDownloadTest : public DownloadTest {
 protected:
  void Touch(const std::string& name, const std::string& content = "old") {
    std::ofstream(Path(name), std::ios::binary) << content;
  }
  int Count(int32_t code) {
    const auto codes = EventLog::Get().Codes();
    return static_cast<int>(std::count(codes.begin(), codes.end(), code));
  }
};

TEST_F(NamingDownloadTest, TakenNameGetsTheNextNumber) {
  const std::string body = RandomBytes(30000);
  LoopbackServer server(body);
  Touch("Song.mp3", "older file");
  Touch("Song(1).mp3");
  ASSERT_TRUE(Run(Params(server.Url("/a.mp3"), Path("Song.mp3"))));

  EXPECT_EQ(ReadFile(Path("Song(2).mp3")), body);
  EXPECT_EQ(ReadFile(Path("Song.mp3")), "older file");
  EXPECT_EQ(ReadFile(Path("Song(1).mp3")), "old");
  const auto events = EventLog::Get().Events();
  ASSERT_EQ(Count(kEventSameNameFile), 1);
  const auto same = std::find_if(events.begin(), events.end(), [](auto& e) { return e.code == kEventSameNameFile; });
  const auto started = std::find_if(events.begin(), events.end(), [](auto& e) { return e.code == kEventStarted; });
  ASSERT_NE(started, events.end());
  EXPECT_LT(same, started);
  EXPECT_EQ(same->value, 10);
  EXPECT_EQ(same->value2, 30000);
  EXPECT_NE(same->thread, started->thread) << "18 comes on the first connection's thread";
  EXPECT_EQ(EventLog::Get().Last(kEventEnded)->value2, 1);
}

TEST_F(NamingDownloadTest, AnswerOneGivesUp) {
  LoopbackServer server(RandomBytes(3000));
  Touch("Song.mp3");
  EventLog::Get().Reset(&download_, 1);
  ASSERT_TRUE(Run(Params(server.Url("/a.mp3"), Path("Song.mp3"))));
  EXPECT_EQ(FilesInDir(), std::vector<std::string>{"Song.mp3"});
  EXPECT_EQ(ReadFile(Path("Song.mp3")), "old");
  EXPECT_EQ(Count(kEventStarted), 0);
  EXPECT_EQ(EventLog::Get().Last(kEventEnded)->value2, 0);
}

TEST_F(NamingDownloadTest, AllNinetyNineNamesTaken) {
  LoopbackServer server(RandomBytes(3000));
  Touch("Song.mp3");
  for (int n = 1; n <= 98; ++n) Touch("Song(" + std::to_string(n) + ").mp3");
  ASSERT_TRUE(Run(Params(server.Url("/a.mp3"), Path("Song.mp3"))));
  EXPECT_EQ(ReadFile(Path("Song(99).mp3")).size(), 3000u) << "the 99th name is still free";

  Touch("Song(99).mp3.keep");  // not a name the numbering tries
  EventLog::Get().Reset(&download_);
  ASSERT_TRUE(Run(Params(server.Url("/a.mp3"), Path("Song.mp3"))));
  EXPECT_EQ(FilesInDir().size(), 101u) << "no 100th name";
  EXPECT_EQ(Count(kEventStarted), 0);
  EXPECT_EQ(Count(kEventDataReceived), 0);
  EXPECT_EQ(Count(kEventSameNameFile), 1);
  EXPECT_EQ(EventLog::Get().Codes().back(), kEventEnded);
  EXPECT_EQ(EventLog::Get().Last(kEventEnded)->value2, 0);
}

TEST_F(NamingDownloadTest, NumberedPathLongerThan259BytesIsNotTried) {
  const std::string body = RandomBytes(3000);
  LoopbackServer server(body);
  const std::size_t folder = Path("").size();
  // A path of 256 bytes is used as it is; numbered it has 259, the limit
  // itself, and the task makes that file.
  const std::string fits = std::string(256 - folder - 4, 'a') + ".mp3";
  const std::string numbered = std::string(256 - folder - 4, 'a') + "(1).mp3";
  ASSERT_EQ(Path(numbered).size(), 259u);
  Touch(fits);
  ASSERT_TRUE(Run(Params(server.Url("/a.mp3"), Path(fits))));
  EXPECT_EQ(EventLog::Get().Last(kEventEnded)->value2, 1);
  EXPECT_EQ(FilesInDir(), (std::vector<std::string>{numbered, fits}));
  EXPECT_EQ(ReadFile(Path(numbered)), body);
  EXPECT_EQ(ReadFile(Path(fits)), "old");

  // One byte more, and the numbered path is not tried: the task makes no
  // file and leaves the one of that name as it was.
  const std::string tooLong = std::string(257 - folder - 4, 'b') + ".mp3";
  Touch(tooLong);
  EventLog::Get().Reset(&download_);
  ASSERT_TRUE(Run(Params(server.Url("/a.mp3"), Path(tooLong))));
  EXPECT_EQ(EventLog::Get().Last(kEventEnded)->value2, 0);
  EXPECT_EQ(FilesInDir(), (std::vector<std::string>{numbered, fits, tooLong}));
  EXPECT_EQ(ReadFile(Path(tooLong)), "old");
}

TEST_F(NamingDownloadTest, GbkSavePathBecomesUtf8) {
  const std::string body = RandomBytes(5000);
  LoopbackServer server(body);
  // "你好.mp3" in GBK.
  ASSERT_TRUE(Run(Params(server.Url("/a.mp3"), Path("\xc4\xe3\xba\xc3.mp3"))));
  EXPECT_EQ(ReadFile(Path("\xe4\xbd\xa0\xe5\xa5\xbd.mp3")), body);
  EXPECT_EQ(FilesInDir().size(), 1u);

  // Bytes that are not GBK name no file at all, rather than some other one.
  EventLog::Get().Reset(&download_);
  ASSERT_TRUE(Run(Params(server.Url("/a.mp3"), Path("bad\x81.mp3"))));
  EXPECT_EQ(FilesInDir().size(), 1u);
  EXPECT_EQ(EventLog::Get().Last(kEventEnded)->value2, 0);
}

TEST_F(NamingDownloadTest, FileIsCreatedAtFullLengthBeforeData) {
  const std::string body = RandomBytes(100000);
  LoopbackServer server(body);
  server.SetBehaviour({LoopbackServer::Fault::kStallAfter, 0, 0});
  ASSERT_TRUE(AddTask(download_, Params(server.Url("/a.mp3"), Path("Song.mp3"))));
  ASSERT_TRUE(EventLog::Get().WaitForEvent(kEventStarted, kHangLimit));
  EXPECT_EQ(std::filesystem::file_size(Path("Song.mp3")), 100000u);
  EXPECT_EQ(EventLog::Get().Last(kEventStarted)->value, 100000);
}
