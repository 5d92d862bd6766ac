// Drill: a user who hammers "下载" while a task runs. Each click fetches the
// page again and asks for a task; the download manager refuses while one
// runs, so exactly one task runs and ends with one line.
#include "app/globals.h"
#include "app/texts.h"
#include "tests/drills/drill_support.h"

namespace drills {
namespace {

TEST_F(DrillTest, FiftyQuickClicksDuringOneTaskRunOneTaskWithOneEndLine) {
  constexpr int kClicks = 50;
  // Ten ranges of 40 KiB. The first answer (the whole file, of which the
  // first connection keeps its range) comes at once; the other ranges are
  // held until the last click has returned, so the task runs through all of
  // the clicks however long they take.
  const std::string body = RandomBytes(400 * 1024, 31);
  LoopbackServer media(body);
  media.HoldAnswers(1);
  LoopbackServer page(SharePageJson(kSongName, media.Url("/media/song.mp3"), media.Url("/media/mv.mp4")));

  events.clear();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kClicks; ++i) ClickDownload(page.Url("/share"));
  const auto clicks = std::chrono::steady_clock::now() - start;
  RecordProperty("clicks_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(clicks).count()));
  ASSERT_TRUE(HasTask(Downloader)) << "the task ended before the last click: the drill proves nothing";
  EXPECT_EQ(events.size(), static_cast<std::size_t>(kClicks)) << "not every click reached its handler";
  EXPECT_EQ(page.Requests().size(), static_cast<std::size_t>(kClicks)) << "not every click fetched the page";

  media.ReleaseAnswers();
  ASSERT_TRUE(WaitForTaskEnd());
  EXPECT_EQ(TasksSeenBy(media), 1);
  EXPECT_EQ(Log(), texts::kSongHeader + SucceededLine());
  EXPECT_EQ(Title(), texts::kTitleDone);
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(home->Desktop())) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u) << "a second task made a numbered file";
  EXPECT_EQ(files[0].filename(), kSongFile);
  EXPECT_TRUE(ReadFile(files[0]) == body) << "the file differs from the server's bytes";
}

}  // namespace
}  // namespace drills
