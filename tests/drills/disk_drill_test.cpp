// Drills with a desktop folder that cannot take the file: full before the
// task starts, full half-way through, or read-only. Root ignores permission
// bits, so the tests mount file systems there, and skip where they cannot.
#include "app/globals.h"
#include "app/texts.h"
#include "tests/drills/drill_support.h"

namespace drills {
namespace {

enum class Disk {
  kSmallTmpfs,     // tmpfs of 64 KiB: the file's room is reserved at creation, or refused
  kSmallExt2,      // ext2 of 1 MiB: no room is reserved, the writes run out of it
  kReadOnlyTmpfs,  // nothing can be created
};

struct DiskCase {
  const char* name;
  Disk disk;
  std::size_t mediaBytes;
  bool fits;  // the control case: the file fits, and lands on that disk
};

void PrintTo(const DiskCase& c, std::ostream* out) { *out << c.name; }

class DiskDrill : public DrillTest, public testing::WithParamInterface<DiskCase> {
 protected:
  std::optional<ScopedMount> MountDesktop(Disk disk) {
    switch (disk) {
      case Disk::kSmallTmpfs:
        return ScopedMount::Tmpfs(home->Desktop(), "size=64k");
      case Disk::kSmallExt2:
        return ScopedMount::Ext2Image(home->Desktop(), home->Root() / "desktop.img", 1024 * 1024);
      case Disk::kReadOnlyTmpfs:
        return ScopedMount::Tmpfs(home->Desktop(), "ro");
    }
    return std::nullopt;
  }
};

TEST_P(DiskDrill, FileThatCannotBeWrittenEndsAsAFailure) {
  const DiskCase& c = GetParam();
  std::optional<ScopedMount> desktop = MountDesktop(c.disk);
  if (!desktop) GTEST_SKIP() << "cannot mount a file system at the desktop folder here";
  if (!c.fits && c.disk != Disk::kReadOnlyTmpfs) {
    ASSERT_LT(desktop->Available(), c.mediaBytes);
  }

  const std::string body = RandomBytes(c.mediaBytes, 23);
  LoopbackServer media(body);
  LoopbackServer page(SharePageJson(kSongName, media.Url("/media/song.mp3"), media.Url("/media/mv.mp4")));
  ClickDownload(page.Url("/share"));
  ASSERT_TRUE(WaitForTaskEnd()) << "the task did not end";

  const std::string log = Log();
  const auto file = home->Desktop() / kSongFile;
  EXPECT_EQ(TasksSeenBy(media), 1);
  if (c.fits) {
    EXPECT_EQ(log, texts::kSongHeader + SucceededLine());
    EXPECT_TRUE(ReadFile(file) == body) << "the file on the small disk differs from the server's";
    return;
  }
  EXPECT_EQ(log, texts::kSongHeader + FailedLine());
  EXPECT_EQ(Count(log, SucceededLine()), 0);
  EXPECT_EQ(Title(), texts::kTitleFailed);
  if (c.disk != Disk::kSmallExt2) {
    // Refused before any byte: no file, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(file));
    return;
  }
  // Ran out of room half-way: the file stays at its full length, and
  // nothing in it is wrong.
  EXPECT_LT(desktop->Available(), 64u * 1024) << "the writes did not fill the disk";
  const std::string bytes = ReadFile(file);
  EXPECT_EQ(bytes.size(), body.size());
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < std::min(bytes.size(), body.size()); ++i) {
    wrong += bytes[i] != body[i] && bytes[i] != '\0';
  }
  EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Drills, DiskDrill,
    testing::Values(DiskCase{"FitsOnASmallDisk", Disk::kSmallTmpfs, 48 * 1024, true},
                    DiskCase{"DiskFullBeforeTheFile", Disk::kSmallTmpfs, 256 * 1024, false},
                    DiskCase{"DiskFillsUpWhileWriting", Disk::kSmallExt2, 2 * 1024 * 1024, false},
                    DiskCase{"ReadOnlyDesktop", Disk::kReadOnlyTmpfs, 64 * 1024, false}),
    [](const testing::TestParamInfo<DiskCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drills
