/*
 * Gives the fault drills their shared setup and checks. SharePageJson and RandomBytes build the
 * page and the media bytes the servers hand out. ScopedHome swaps HOME and XDG_CONFIG_HOME for a
 * fresh temporary folder. ScopedMount lays a small or read-only file system over its Desktop.
 * DrillTest builds the home, then the globals, then the window, and takes them down in reverse
 * order, stopping any task still left before the window goes.
 */
#include "tests/drills/drill_support.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "app/globals.h"
#include "app/texts.h"

namespace drills {
namespace {

// An unset variable gives nullopt, so Restore can unset it again rather than leave it set to an
// empty value.
std::optional<std::string> Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

void Restore(const char* name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

std::string Quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

}  // namespace

std::string SharePageJson(std::string_view songName, std::string_view audioUrl, std::string_view videoUrl) {
  std::string json = R"({"detail":{"song_name":")";
  json += songName;
  json += R"(","tail_name":"drills","playurl":")";
  json += audioUrl;
  json += R"(","playurl_video":")";
  json += videoUrl;
  json += R"(","poi_id":"1"}})";
  return json;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  // Each draw keeps only its low eight bits, so a given seed always gives the same bytes.
  for (char& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
  return bytes;
}

// The old values are taken in the initialiser list, before the constructor body changes either
// variable.
ScopedHome::ScopedHome() : oldHome_(Environment("HOME")), oldConfig_(Environment("XDG_CONFIG_HOME")) {
  char pattern[] = "/tmp/melquin-drill-XXXXXX";
  // mkdtemp writes the new folder's name over the X's in pattern.
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  root_ = pattern;
  std::filesystem::create_directory(Desktop());
  setenv("HOME", root_.c_str(), 1);
  // No user-dirs.dirs there: the desktop is $HOME/Desktop.
  setenv("XDG_CONFIG_HOME", (root_ / ".config").c_str(), 1);
}

ScopedHome::~ScopedHome() {
  Restore("HOME", oldHome_);
  Restore("XDG_CONFIG_HOME", oldConfig_);
  // The error code keeps the destructor from throwing if removal fails.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::optional<ScopedMount> ScopedMount::Tmpfs(const std::filesystem::path& at, const std::string& options) {
  // Without the right to mount, this returns nullopt and the drill skips.
  if (mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) return std::nullopt;
  return ScopedMount(at);
}

std::optional<ScopedMount> ScopedMount::Ext2Image(const std::filesystem::path& at, const std::filesystem::path& image,
                                                  std::size_t bytes) {
  {
    // The inner scope closes the stream, so the empty file exists and is closed before resize_file
    // grows it.
    std::ofstream create(image, std::ios::binary);
  }
  std::error_code error;
  std::filesystem::resize_file(image, bytes, error);
  if (error) return std::nullopt;
  // -m 0: no blocks kept back for root, who runs the tests.
  const std::string make = "mkfs.ext2 -q -F -m 0 " + Quoted(image) + " >/dev/null 2>&1";
  const std::string attach = "mount -o loop " + Quoted(image) + " " + Quoted(at) + " >/dev/null 2>&1";
  // mount runs only if mkfs.ext2 succeeded; if either fails, no ScopedMount exists to unmount
  // later.
  if (std::system(make.c_str()) != 0 || std::system(attach.c_str()) != 0) return std::nullopt;
  return ScopedMount(at);
}

ScopedMount::~ScopedMount() {
  // A moved-from mount has an empty path, so only its last owner unmounts. If a plain unmount
  // fails, MNT_DETACH detaches it lazily.
  if (at_.empty()) return;
  // A loop device that mount(8) attached goes with the last unmount.
  if (umount2(at_.c_str(), 0) != 0) umount2(at_.c_str(), MNT_DETACH);
}

uintmax_t ScopedMount::Available() const { return std::filesystem::space(at_).available; }

std::string SucceededLine(std::string_view songName) {
  return "\r\n" + std::string(songName) + texts::kMp3Succeeded;
}

std::string FailedLine(std::string_view songName) { return "\r\n" + std::string(songName) + texts::kMp3Failed; }

int Count(std::string_view text, std::string_view what) {
  int count = 0;
  // Each search resumes past the previous match, so matches never overlap: "aa" counts twice in
  // "aaaa", not three times.
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

void DrillTest::SetUp() {
  home.emplace();
  InitGlobals();
  MainWindowTest::SetUp();
}

void DrillTest::TearDown() {
  // A drill that failed half-way may leave a task running: stop it, and let
  // its end event pass before the window and the state go.
  if (!WaitForTaskEnd(std::chrono::milliseconds(1))) {
    DownloadDestruct(Downloader);
    EXPECT_TRUE(WaitForTaskEnd(std::chrono::seconds(10 * kSlowdown))) << "a stopped task did not end";
  }
  MainWindowTest::TearDown();
  ReleaseGlobals();
  home.reset();
}

std::chrono::milliseconds DrillTest::ClickDownload(const std::string& pageUrl) {
  Write(kAddressBox, kPropContent, Text(pageUrl));
  const auto start = std::chrono::steady_clock::now();
  LeftClick(Control(kDownloadButton));
  // The time covers the click alone, not typing the address.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

bool DrillTest::WaitForTaskEnd(std::chrono::milliseconds limit) {
  const bool ended = WaitUntil([] { return !HasTask(Downloader); }, limit);
  PumpEvents();  // the window shows what the last events wrote
  return ended;
}

int DrillTest::TasksSeenBy(const LoopbackServer& media) {
  int tasks = 0;
  // Only requests without a Range header count, one for each task.
  for (const LoopbackServer::Request& request : media.Requests()) tasks += !request.Header("Range");
  return tasks;
}

}  // namespace drills
