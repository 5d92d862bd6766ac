// The road of one request, driven through the real window: an address typed
// into the box, a click on "下载", the share page and the media fetched from
// loopback servers, the file on the desktop of a temporary home, and what the
// title, the bar and the log show on the way.
#include <QPlainTextEdit>
#include <fstream>
#include <mutex>

#include "app/globals.h"
#include "app/texts.h"
#include "platform/encoding.h"
#include "tests/e2e/e2e_support.h"
#include "tests/support/loopback_server.h"
#include "tests/ui/ui_support.h"

namespace {

using Fault = LoopbackServer::Fault;
using e2e::RandomBytes;
using e2e::ReadFile;
using e2e::SharePage;

// Bounds that catch a hang; the downloads here take a second or two.
constexpr auto kTaskLimit = std::chrono::seconds(60);

const std::string kSongHeader = texts::kSongHeader;
const std::string kVideoHeader = texts::kVideoHeader;
const std::string kBadAddress = texts::kBadAddressLine;
const std::string kSucceeded = texts::kMp3Succeeded + 4;  // "下载成功！！！" after the extension

std::string EndLine(std::string_view gbkName, const char* ending) { return "\r\n" + std::string(gbkName) + ending; }
std::string ProgressTitle(int percent) {
  return std::string(texts::kTitleStarted) + std::to_string(percent) + texts::kPercentSuffix;
}
bool IsProgressTitle(std::string_view title) {
  return title.starts_with(texts::kTitleStarted) && title.ends_with(texts::kPercentSuffix);
}
int PercentOf(std::string_view title) {
  title.remove_prefix(std::string_view(texts::kTitleStarted).size());
  return std::stoi(std::string(title));
}

// A title or a bar position as a download event wrote it.
struct Shown {
  uint32_t control;    // kFrameControl for a title, kProgressBar for a position
  std::string title;
  int32_t position;
};

// The main window of a tool whose global state is fresh, in a home folder of
// its own, with every title and bar position that a download event writes
// recorded in order (the widgets may show only the latest of several).
class WholeRoadTest : public MainWindowTest {
 protected:
  void SetUp() override {
    // A task of an earlier test must not write into this test's window.
    ASSERT_TRUE(WaitUntil([] { return !HasTask(Downloader); }, kTaskLimit)) << "a task of an earlier test still runs";
    home = std::make_unique<e2e::HomeFolder>();
    InitGlobals();
    SetPropertyWriteObserver([this](uint32_t window, uint32_t control, int index, const PropertyValue& stored) {
      if (window != kMainWindow) return;
      std::lock_guard hold(shownMutex_);
      if (control == kFrameControl && index == kPropTitle) {
        shown_.push_back({control, std::string(View(std::get<Text>(stored))), 0});
      } else if (control == kProgressBar && index == kPropContent) {
        shown_.push_back({control, std::string(), std::get<int32_t>(stored)});
      }
    });
    MainWindowTest::SetUp();
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    EXPECT_TRUE(WaitUntil([] { return !HasTask(Downloader); }, kTaskLimit)) << "the task did not end";
    SetPropertyWriteObserver(nullptr);
    ReleaseGlobals();
    home.reset();
  }

  void TypeAddress(const std::string& address) {
    LeftClick(Control(kClearAddressButton));
    QTest::keyClicks(Control(kAddressBox), QString::fromStdString(address));
  }
  void ClickDownload() { LeftClick(Control(kDownloadButton)); }
  [[nodiscard]] bool WaitForTheEnd() {
    const bool ended = WaitUntil([] { return !HasTask(Downloader); }, kTaskLimit);
    PumpEvents();  // the widgets show what the task wrote last
    return ended;
  }
  // Lets late events of a task that should not exist have their chance.
  void Linger() {
    WaitUntil([] { return false; }, std::chrono::milliseconds(300));
  }

  std::string Log() { return std::string(View(ReadText(kLogBox))); }
  std::string Title() { return std::string(View(ReadText(kFrameControl, kPropTitle))); }
  std::vector<Shown> TitlesAndPositions() {
    std::lock_guard hold(shownMutex_);
    return shown_;
  }
  std::vector<std::string> Titles() {
    std::vector<std::string> titles;
    for (const Shown& shown : TitlesAndPositions()) {
      if (shown.control == kFrameControl) titles.push_back(shown.title);
    }
    return titles;
  }
  void ForgetTitles() {
    std::lock_guard hold(shownMutex_);
    shown_.clear();
  }
  std::vector<std::string> ProgressTitles() {
    std::vector<std::string> progress;
    for (const std::string& title : Titles()) {
      if (IsProgressTitle(title)) progress.push_back(title);
    }
    return progress;
  }
  QString ShownLog() { return static_cast<QPlainTextEdit*>(Control(kLogBox))->toPlainText(); }

  std::unique_ptr<e2e::HomeFolder> home;

 private:
  std::mutex shownMutex_;
  std::vector<Shown> shown_;
};

TEST_F(WholeRoadTest, EitherModeSavesTheServersBytesWhileBarAndTitleCountUpTo100) {
  const std::string song = RandomBytes(300000, 1);
  const std::string video = RandomBytes(450001, 2);
  LoopbackServer audioServer(song);
  LoopbackServer videoServer(video);

  struct Case {
    uint32_t radio;
    std::string nameUtf8;
    std::string header;
    const char* extension;
    const char* ending;
    const std::string* bytes;
    LoopbackServer* used;
    LoopbackServer* unused;
    const char* shownLog;
  } cases[] = {
      {kSongRadio, "晴天", kSongHeader, ".mp3", texts::kMp3Succeeded, &song, &audioServer, &videoServer,
       "歌曲下载：\n晴天.mp3下载成功！！！"},
      {kVideoRadio, "Live 现场 2", kVideoHeader, ".mp4", texts::kMp4Succeeded, &video, &videoServer, &audioServer,
       "MV下载：\nLive 现场 2.mp4下载成功！！！"},
  };
  std::size_t filesBefore = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension);
    LoopbackServer page(SharePage(c.nameUtf8, audioServer.Url("/media/a.mp3"), videoServer.Url("/media/v.mp4")));
    const std::size_t unusedBefore = c.unused->Requests().size();
    LeftClick(Control(c.radio));
    TypeAddress(page.Url("/share/8f3a?from=link"));
    ForgetTitles();
    // Held, so that the task is still there to be seen after the click.
    c.used->HoldAnswers();
    ClickDownload();
    EXPECT_TRUE(HasTask(Downloader));
    c.used->ReleaseAnswers();
    ASSERT_TRUE(WaitForTheEnd());

    EXPECT_EQ(ReadFile(home->Desktop() / (c.nameUtf8 + c.extension)), *c.bytes);
    EXPECT_EQ(home->DesktopFiles().size(), ++filesBefore);
    ASSERT_EQ(page.Requests().size(), 1u);
    EXPECT_EQ(page.Requests()[0].target, "/share/8f3a?from=link");
    EXPECT_FALSE(c.used->Requests().empty());
    EXPECT_EQ(c.unused->Requests().size(), unusedBefore);

    const std::vector<std::string> titles = Titles();
    ASSERT_GE(titles.size(), 3u);
    EXPECT_EQ(titles.front(), texts::kTitleStarted);
    EXPECT_EQ(titles[titles.size() - 2], ProgressTitle(100)) << "the last progress title";
    EXPECT_EQ(titles.back(), texts::kTitleDone);
    EXPECT_EQ(Title(), texts::kTitleDone);
    EXPECT_EQ(ReadInt(kProgressBar), 100);
    EXPECT_EQ(Log(), c.header + EndLine(Utf8ToGbk(c.nameUtf8), c.ending));
    // What the widgets show, not only what the store holds.
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Zarvek-下载完成!!!"));
    EXPECT_EQ(ShownLog(), QString::fromUtf8(c.shownLog));
  }
}

TEST_F(WholeRoadTest, ASecondClickWhileATaskRunsStartsNothingAndTheEndLineNamesTheFirstSong) {
  const std::string first = RandomBytes(300000, 3);
  LoopbackServer media(first);
  LoopbackServer other(RandomBytes(30000, 4));
  LoopbackServer page(SharePage("First", media.Url("/first.mp3"), media.Url("/first.mp4")));
  // Every media answer waits until the second click has returned, so the
  // first task runs through it however slow the machine, and its start and
  // every block come after that click has set the parameters anew.
  media.HoldAnswers();
  TypeAddress(page.Url("/share/1"));
  ClickDownload();
  ASSERT_TRUE(HasTask(Downloader));

  page.SetBody(SharePage("Second", other.Url("/second.mp3"), other.Url("/second.mp4")));
  ClickDownload();
  EXPECT_EQ(page.Requests().size(), 2u);
  EXPECT_EQ(Log(), kSongHeader) << "a refusal is silent";
  EXPECT_TRUE(HasTask(Downloader));
  media.ReleaseAnswers();
  ASSERT_TRUE(WaitForTheEnd());

  EXPECT_TRUE(other.Requests().empty());
  EXPECT_EQ(home->DesktopFiles(), std::vector<std::string>{"First.mp3"});
  EXPECT_EQ(ReadFile(home->Desktop() / "First.mp3"), first);
  EXPECT_EQ(Log(), kSongHeader + EndLine("First", texts::kMp3Succeeded));
  // The total is what the task announced, although the save path of the
  // parameters names a file that does not exist by now.
  ASSERT_FALSE(ProgressTitles().empty());
  EXPECT_EQ(ProgressTitles().back(), ProgressTitle(100));
  EXPECT_EQ(Title(), texts::kTitleDone);
}

TEST_F(WholeRoadTest, AClickAfterTheEndStartsANewTaskAndAFileOfTheSameNameGetsANumber) {
  const std::string bytes = RandomBytes(300000, 5);
  LoopbackServer media(bytes);
  LoopbackServer page(SharePage("Song", media.Url("/a.mp3"), media.Url("/a.mp4")));
  // Smaller than the new file: a bar that took its size as the total would
  // stand at 100 from the first block on.
  std::ofstream(home->Desktop() / "Song.mp3") << "old";
  TypeAddress(page.Url("/share/2"));

  for (const char* expected : {"Song(1).mp3", "Song(2).mp3"}) {
    SCOPED_TRACE(expected);
    ForgetTitles();
    // The first answer comes, and its connection writes the first tenth; the
    // other ranges wait until the bar has made its first step. So the task
    // is there to be seen after the click, and that step falls short of 100,
    // however slow the machine.
    media.HoldAnswers(1);
    ClickDownload();
    ASSERT_TRUE(HasTask(Downloader)) << "the earlier task's end lets a new one start";
    ASSERT_TRUE(WaitUntil([&] { return !ProgressTitles().empty(); }, kTaskLimit));
    media.ReleaseAnswers();
    ASSERT_TRUE(WaitForTheEnd());
    EXPECT_EQ(ReadFile(home->Desktop() / expected), bytes);
    const std::vector<std::string> progress = ProgressTitles();
    ASSERT_FALSE(progress.empty());
    EXPECT_LT(PercentOf(progress.front()), 100);
    EXPECT_EQ(progress.back(), ProgressTitle(100));
    EXPECT_EQ(Title(), texts::kTitleDone);
    // Only a data-received event moves the bar, and it writes the progress
    // title with it. The second task's started event leaves the bar at the
    // 100 of the first until its own first block.
    const std::vector<Shown> shown = TitlesAndPositions();
    for (std::size_t i = 0; i < shown.size(); ++i) {
      if (shown[i].control != kProgressBar) continue;
      ASSERT_LT(i + 1, shown.size()) << "the bar moved to " << shown[i].position << " without a title";
      EXPECT_EQ(shown[i + 1].title, ProgressTitle(shown[i].position)) << "the bar moved to " << shown[i].position
                                                                      << " at no data-received event";
    }
  }
  EXPECT_EQ(ReadFile(home->Desktop() / "Song.mp3"), "old");
  EXPECT_EQ(home->DesktopFiles(), (std::vector<std::string>{"Song(1).mp3", "Song(2).mp3", "Song.mp3"}));
  // The line names the song, not the numbered file.
  const std::string line = EndLine("Song", texts::kMp3Succeeded);
  EXPECT_EQ(Log(), kSongHeader + line + line);
}

TEST_F(WholeRoadTest, NoFreeNameOrAServerFailingMidwayEndsAsAFailureAndNeverAsASuccess) {
  const std::string bytes = RandomBytes(300000, 6);
  struct Case {
    const char* name;
    bool takeEveryName;
  } cases[] = {{"Taken", true}, {"Broken", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    LoopbackServer media(bytes);
    if (c.takeEveryName) {
      std::ofstream(home->Desktop() / (name + ".mp3")) << "old";
      for (int n = 1; n <= 99; ++n) std::ofstream(home->Desktop() / (name + "(" + std::to_string(n) + ").mp3")) << "old";
    } else {
      // The first answer breaks off after a fifth of the file; every later
      // request, the retries included, gets 404.
      media.SetBehaviourFor(0, {Fault::kResetAfter, 60000, 0});
      media.ServeThenFail(1, Fault::kNotFound);
    }
    LoopbackServer page(SharePage(name, media.Url("/a.mp3"), media.Url("/a.mp4")));
    LeftClick(Control(kClearLogButton));
    TypeAddress(page.Url("/share/3"));
    ForgetTitles();
    ClickDownload();
    ASSERT_TRUE(WaitForTheEnd());

    EXPECT_EQ(Title(), texts::kTitleFailed);
    EXPECT_EQ(Log(), kSongHeader + EndLine(name, texts::kMp3Failed));
    EXPECT_EQ(Log().find(kSucceeded), std::string::npos);
    const std::vector<std::string> titles = Titles();
    EXPECT_EQ(std::count(titles.begin(), titles.end(), texts::kTitleDone), 0);
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("Zarvek-下载失败!!!"));
    if (c.takeEveryName) {
      EXPECT_EQ(titles, std::vector<std::string>{texts::kTitleFailed}) << "no file, so no start";
      std::size_t taken = 0;
      for (const std::string& file : home->DesktopFiles()) {
        if (!file.starts_with(name)) continue;
        ++taken;
        EXPECT_EQ(ReadFile(home->Desktop() / file), "old") << file;
      }
      EXPECT_EQ(taken, 100u);
    } else {
      // The file stays at its full length with the part that never came as zeros.
      const std::optional<std::string> file = ReadFile(home->Desktop() / (name + ".mp3"));
      ASSERT_TRUE(file.has_value());
      EXPECT_EQ(file->size(), bytes.size());
      EXPECT_NE(*file, bytes);
    }
  }
}

TEST_F(WholeRoadTest, AMediaAddressThatCannotBeFetchedStartsNothingAndSaysNothing) {
  LoopbackServer media(RandomBytes(30000, 7));
  const std::string host = "127.0.0.1:" + std::to_string(media.Port());
  struct Case {
    const char* what;
    uint32_t radio;
    std::string audio;
    std::string video;
  } cases[] = {
      {"https", kSongRadio, "https://" + host + "/a.mp3", media.Url("/a.mp4")},
      {"empty", kSongRadio, "", media.Url("/a.mp4")},
      {"no path after the host", kSongRadio, "http://" + host, media.Url("/a.mp4")},
      {"https video", kVideoRadio, media.Url("/a.mp3"), "https://" + host + "/a.mp4"},
      {"empty video", kVideoRadio, media.Url("/a.mp3"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackServer page(SharePage("Song", c.audio, c.video));
    LeftClick(Control(c.radio));
    const std::string header = c.radio == kSongRadio ? kSongHeader : kVideoHeader;
    TypeAddress(page.Url("/share/4"));
    ClickDownload();
    EXPECT_EQ(page.Requests().size(), 1u);
    EXPECT_FALSE(HasTask(Downloader));
    Linger();
    EXPECT_EQ(Log(), header);
    EXPECT_TRUE(Titles().empty()) << "no event reached the handler";
    EXPECT_EQ(Title(), "Melquin");
    EXPECT_EQ(ReadInt(kProgressBar), 0);
  }
  EXPECT_TRUE(media.Requests().empty());
  EXPECT_TRUE(home->DesktopFiles().empty());
}

TEST_F(WholeRoadTest, ANameWithSlashesOrOtherReservedCharactersLandsDirectlyInTheDesktopFolder) {
  const std::string bytes = RandomBytes(30000, 8);
  LoopbackServer media(bytes);
  struct Case {
    std::string name;  // as it stands in the page, JSON escapes kept
    std::string file;
  } cases[] = {
      {"AC/DC", "AC_DC.mp3"},
      {R"(..\/..\/.config\/x)", "..__..__.config__x.mp3"},
      {"Who?: *Live* <1>|", "Who__ _Live_ _1__.mp3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer page(SharePage(c.name, media.Url("/a.mp3"), media.Url("/a.mp4")));
    LeftClick(Control(kClearLogButton));
    TypeAddress(page.Url("/share/5"));
    ClickDownload();
    ASSERT_TRUE(WaitForTheEnd());
    EXPECT_EQ(ReadFile(home->Desktop() / c.file), bytes);
    EXPECT_EQ(Log(), kSongHeader + EndLine(c.name, texts::kMp3Succeeded)) << "the line names the song unchanged";
  }
  EXPECT_EQ(home->DesktopFiles().size(), std::size(cases));
  EXPECT_EQ(home->HomeEntries(), (std::vector<std::string>{".config", "Desktop"}));
  EXPECT_TRUE(std::filesystem::is_empty(home->Config()));
}

// A desktop with a Chinese name, as user-dirs.dirs names it on a Chinese
// system: the path goes into GBK for the tool and back for the file system.
TEST_F(WholeRoadTest, ADesktopFolderThatUserDirsNamesInChineseGetsTheFile) {
  const std::filesystem::path desktop = home->Root() / "桌面";
  std::filesystem::create_directory(desktop);
  std::ofstream(home->Config() / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/下载\"\n"
                                                   << "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n";
  const std::string bytes = RandomBytes(100000, 13);
  LoopbackServer media(bytes);
  LoopbackServer page(SharePage("晴天", media.Url("/a.mp3"), media.Url("/a.mp4")));
  TypeAddress(page.Url("/share/11"));
  ClickDownload();
  ASSERT_TRUE(WaitForTheEnd());
  EXPECT_EQ(ReadFile(desktop / "晴天.mp3"), bytes);
  EXPECT_TRUE(home->DesktopFiles().empty());
  EXPECT_EQ(Log(), kSongHeader + EndLine(Utf8ToGbk("晴天"), texts::kMp3Succeeded));
}

TEST_F(WholeRoadTest, AModeSwitchDuringATaskResetsTheLogAndTheEndLineKeepsTheTasksExtension) {
  const std::string bytes = RandomBytes(300000, 9);
  LoopbackServer media(bytes);
  LoopbackServer page(SharePage("Song", media.Url("/a.mp3"), media.Url("/a.mp4")));
  // Held until the mode click has returned: the task runs through the click
  // however slow the machine, and its end line comes after it.
  media.HoldAnswers();
  TypeAddress(page.Url("/share/6"));
  ClickDownload();
  ASSERT_TRUE(HasTask(Downloader));
  LeftClick(Control(kVideoRadio));
  EXPECT_EQ(Log(), kVideoHeader);
  EXPECT_TRUE(HasTask(Downloader));
  media.ReleaseAnswers();
  ASSERT_TRUE(WaitForTheEnd());

  EXPECT_EQ(Log(), kVideoHeader + EndLine("Song", texts::kMp3Succeeded));
  EXPECT_EQ(home->DesktopFiles(), std::vector<std::string>{"Song.mp3"});
  EXPECT_EQ(ReadFile(home->Desktop() / "Song.mp3"), bytes);
}

// A click whose page yields nothing to download ends with the one line that
// the tool reports in its own words, and asks for no media.
TEST_F(WholeRoadTest, APageWithoutASongNameOrMediaAddressLogsTheBadAddressLineOnceAndRequestsNoMedia) {
  LoopbackServer media(RandomBytes(30000, 10));
  const std::string audio = media.Url("/a.mp3");
  const std::string video = media.Url("/a.mp4");
  const std::string noSongName = "<html>{\"songname\":\"Song\",\"tail_name\":\"\",\"playurl\":\"" + audio +
                                 "\",\"playurl_video\":\"" + video + "\",\"poi_id\":\"0\"}</html>";
  const std::string noAudio = "{\"song_name\":\"Song\",\"tail_name\":\"\",\"playurl\":\"" + audio +
                              "\", \"playurl_video\":\"" + video + "\",\"poi_id\":\"0\"}";
  const std::string noVideo = "{\"song_name\":\"Song\",\"tail_name\":\"\",\"playurl\":\"" + audio +
                              "\",\"playurl_video\":\"" + video + "\"}";
  struct Case {
    const char* what;
    uint32_t radio;
    std::string page;
    std::string pageText;  // what the click keeps of the page: the bytes before its first zero byte
  } cases[] = {
      {"no song name", kSongRadio, noSongName, noSongName},
      {"a song name but no audio address", kSongRadio, noAudio, noAudio},
      {"a song name but no video address", kVideoRadio, noVideo, noVideo},
      {"one zero byte", kSongRadio, std::string(1, '\0'), ""},
      {"a zero byte before a whole share page", kSongRadio, std::string(1, '\0') + SharePage("Song", audio, video), ""},
      {"five bytes, the third of them zero", kSongRadio, std::string("ab\0cd", 5), "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackServer page(c.page);
    LeftClick(Control(c.radio));
    const std::string header = c.radio == kSongRadio ? kSongHeader : kVideoHeader;
    TypeAddress(page.Url("/share/7"));
    ClickDownload();
    EXPECT_FALSE(HasTask(Downloader));
    Linger();
    EXPECT_EQ(Log(), header + kBadAddress);
    EXPECT_EQ(page.Requests().size(), 1u);
    EXPECT_EQ(View(PageText), c.pageText);
    EXPECT_TRUE(Titles().empty());
  }

  EXPECT_TRUE(media.Requests().empty());
  EXPECT_TRUE(home->DesktopFiles().empty());
}

// An empty box right after a page that named a song and its media: the click
// asks that page's server for nothing more, starts nothing from the page it
// fetched before, and the log gains the line.
TEST_F(WholeRoadTest, AnEmptyAddressBoxAfterAGoodPageLogsTheBadAddressLineAndRequestsNothing) {
  const std::string bytes = RandomBytes(30000, 14);
  LoopbackServer song(bytes);
  LoopbackServer page(SharePage("Song", song.Url("/a.mp3"), song.Url("/a.mp4")));
  LeftClick(Control(kSongRadio));
  TypeAddress(page.Url("/share/8"));
  ClickDownload();
  ASSERT_TRUE(WaitForTheEnd());
  ASSERT_EQ(ReadFile(home->Desktop() / "Song.mp3"), bytes);
  const std::size_t songRequests = song.Requests().size();
  ForgetTitles();
  LeftClick(Control(kClearAddressButton));
  ASSERT_EQ(ReadText(kAddressBox), std::nullopt);
  ClickDownload();
  EXPECT_FALSE(HasTask(Downloader));
  Linger();
  EXPECT_EQ(page.Requests().size(), 1u);
  EXPECT_EQ(song.Requests().size(), songRequests);
  EXPECT_EQ(Log(), kSongHeader + EndLine("Song", texts::kMp3Succeeded) + kBadAddress);
  EXPECT_EQ(home->DesktopFiles(), std::vector<std::string>{"Song.mp3"});
  EXPECT_TRUE(Titles().empty());
}

}  // namespace
