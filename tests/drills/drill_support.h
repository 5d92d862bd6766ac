// What the fault drills share: the real window with a desktop folder of the
// test's own, share pages that point at a loopback media server, mounts that
// make the desktop full or read-only, and the window's end lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/loopback_server.h"
#include "tests/support/slowdown.h"
#include "tests/ui/ui_support.h"

namespace drills {

// The song that every drill's page names: ASCII, so its GB2312 form and its
// file name are the same bytes.
inline constexpr char kSongName[] = "drill song";
inline constexpr char kSongFile[] = "drill song.mp3";

// The JSON of a share page with the three keys in the order the patterns
// look for them.
std::string SharePageJson(std::string_view songName, std::string_view audioUrl, std::string_view videoUrl);

// `size` pseudo-random bytes, the same for the same seed.
std::string RandomBytes(std::size_t size, unsigned seed);

// HOME and XDG_CONFIG_HOME point into a new temporary folder that holds an
// empty Desktop folder; both come back, and the folder goes, at the end.
class ScopedHome {
 public:
  ScopedHome();
  ~ScopedHome();
  ScopedHome(const ScopedHome&) = delete;
  ScopedHome& operator=(const ScopedHome&) = delete;
  const std::filesystem::path& Root() const { return root_; }
  std::filesystem::path Desktop() const { return root_ / "Desktop"; }

 private:
  std::filesystem::path root_;
  std::optional<std::string> oldHome_;
  std::optional<std::string> oldConfig_;
};

// A file system mounted over a folder for the test's time; empty when the
// machine does not let the test mount (no root, no loop device, no tool).
class ScopedMount {
 public:
  // tmpfs with the given options, e.g. "size=64k" or "ro".
  static std::optional<ScopedMount> Tmpfs(const std::filesystem::path& at, const std::string& options);
  // A fresh ext2 image of `bytes` bytes on a loop device. ext2 reserves no
  // space in advance (no fallocate), so a file outgrows it while written.
  static std::optional<ScopedMount> Ext2Image(const std::filesystem::path& at, const std::filesystem::path& image,
                                              std::size_t bytes);
  ScopedMount(ScopedMount&& other) noexcept : at_(std::move(other.at_)) { other.at_.clear(); }
  ScopedMount& operator=(ScopedMount&&) = delete;
  ~ScopedMount();
  // Bytes that the file system can still take.
  uintmax_t Available() const;

 private:
  explicit ScopedMount(std::filesystem::path at) : at_(std::move(at)) {}
  std::filesystem::path at_;
};

// The task's end lines as the window writes them.
std::string SucceededLine(std::string_view songName = kSongName);
std::string FailedLine(std::string_view songName = kSongName);
// How often `what` stands in `text`.
int Count(std::string_view text, std::string_view what);
std::string ReadFile(const std::filesystem::path& path);

// The real window with a fresh global state and a home of the test's own.
// Between tests, no task is left running.
class DrillTest : public MainWindowTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Types the address into the box and clicks "下载"; returns how long the
  // click's handler kept the window busy.
  std::chrono::milliseconds ClickDownload(const std::string& pageUrl);
  // Waits, handling window events, until the download object holds no task.
  bool WaitForTaskEnd(std::chrono::milliseconds limit = std::chrono::seconds(30 * kSlowdown));

  std::string Log() { return std::string(View(ReadText(kLogBox))); }
  std::string Title() { return std::string(View(ReadText(kFrameControl, kPropTitle))); }
  // Requests of the media server for the whole file (no Range): a task's
  // first request, one per task.
  static int TasksSeenBy(const LoopbackServer& media);

  std::optional<ScopedHome> home;
};

}  // namespace drills
