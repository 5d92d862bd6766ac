// A song name on its way to a file: its file-name form, the save path that
// the download click joins, the numbered names that the download manager
// tries when the name is taken, and, in a folder of its own, the creation
// of the file itself with some of those names already held.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/file_name.h"
#include "platform/download/naming.h"
#include "platform/encoding.h"
#include "tests/fuzz/check.h"
#include "tests/fuzz/safe_name.h"

namespace {

bool IsLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool IsTrail(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

// The length of the GBK character at `at`: 2 for a lead byte with a second
// byte after it, else 1.
std::size_t GbkLength(std::string_view text, std::size_t at) {
  return IsLead(static_cast<unsigned char>(text[at])) && at + 1 < text.size() &&
                 IsTrail(static_cast<unsigned char>(text[at + 1]))
             ? 2
             : 1;
}

bool IsReserved(unsigned char c) {
  return c < 0x20 || c == 0x7F || std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos;
}

// Every single byte that Windows reserves or that controls became '_'; every
// double-byte character and every other byte stays.
void CheckForm(const std::string& name, const std::string& form) {
  FUZZ_CHECK(form.size() == name.size(), fuzz::Shown(name) + " -> " + fuzz::Shown(form));
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t length = GbkLength(name, at);
    const unsigned char c = static_cast<unsigned char>(name[at]);
    if (length == 1 && IsReserved(c)) {
      FUZZ_CHECK(form[at] == '_',
                 "byte " + std::to_string(at) + " of " + fuzz::Shown(name) + " -> " + fuzz::Shown(form));
    } else {
      FUZZ_CHECK(form.compare(at, length, name, at, length) == 0,
                 "byte " + std::to_string(at) + " of " + fuzz::Shown(name) + " -> " + fuzz::Shown(form));
    }
    at += length;
  }
}

// The file part with the longest number group, as the file system stores it.
std::size_t NumberedPartBytes(std::string_view stem, std::string_view extension) {
  return GbkToUtf8(std::string(stem) + std::string(kLongestNumberGroup) + std::string(extension)).size();
}

// folder + the form cut at a character end + extension, the longest cut
// whose numbered path keeps both limits.
void CheckSavePath(const Text& folder, const std::string& form, std::string_view extension, const std::string& path) {
  const std::string_view dir = View(folder);
  const std::string shown = fuzz::Shown(path);
  FUZZ_CHECK(path.size() >= dir.size() + extension.size() && path.starts_with(dir) && path.ends_with(extension), shown);
  const std::string_view name = std::string_view(path).substr(dir.size(), path.size() - dir.size() - extension.size());
  FUZZ_CHECK(std::string_view(form).starts_with(name), shown);

  std::size_t end = 0;  // the character end at or after the cut
  while (end < name.size()) end += GbkLength(form, end);
  FUZZ_CHECK(end == name.size(), "cut inside a character: " + shown);

  const auto fits = [&](std::size_t length) {
    return dir.size() + length + kLongestNumberGroup.size() + extension.size() <= kMaxSavePathBytes &&
           NumberedPartBytes(std::string_view(form).substr(0, length), extension) <= kMaxFileNameBytes;
  };
  FUZZ_CHECK(name.empty() || fits(name.size()), "too long: " + shown);
  if (name.size() < form.size()) {
    FUZZ_CHECK(!fits(name.size() + GbkLength(form, name.size())), "cut shorter than it must be: " + shown);
  }
}

std::string FolderOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1));
}

// The names tried in turn for a file whose name is taken: all in the same
// folder, all different, and few. With `within`, each keeps the limits that
// the save path was cut for.
std::vector<std::string> NumberedChain(const std::string& first, bool within) {
  std::vector<std::string> chain{first};
  std::set<std::string> seen{first};
  const std::string folder = FolderOf(first);
  while (true) {
    const std::optional<std::string> next = download::NumberedName(chain.back());
    if (!next) break;
    FUZZ_CHECK(chain.size() <= download::kMaxNumberedNames, "more than 99 numbered names after " + fuzz::Shown(first));
    FUZZ_CHECK(FolderOf(*next) == folder && next->find('/', folder.size()) == std::string::npos,
               fuzz::Shown(chain.back()) + " -> " + fuzz::Shown(*next));
    FUZZ_CHECK(seen.insert(*next).second, "a name tried twice: " + fuzz::Shown(*next));
    if (within) FUZZ_CHECK(next->size() - folder.size() <= kMaxFileNameBytes, fuzz::Shown(*next));
    chain.push_back(*next);
  }
  // Only ASCII changes from name to name, so the longest in UTF-8 is the
  // longest in GBK too.
  if (within) {
    const std::string& longest = *std::max_element(
        chain.begin(), chain.end(), [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    FUZZ_CHECK(download::PathRoom(longest) <= download::kMaxNumberedPathBytes, fuzz::Shown(longest));
  }
  return chain;
}

// Removes the files in `folder` (which ends in "/").
void RemoveFilesIn(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  FUZZ_CHECK(dir != nullptr, folder);
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  for (const std::string& name : names) unlink((folder + name).c_str());
}

// A folder for the files that this process creates, emptied after each input.
// Its path is the same from run to run: the first of melquin-naming-1, -2 ...
// that no living process holds. The product code compares the names made in
// it, and libFuzzer builds mutations from compared bytes, so a random path
// would make the runs of a fixed seed differ.
const std::string& OwnFolder() {
  static const std::string folder = [] {
    // In memory where there is a tmpfs for it: a file is made and removed
    // for most inputs.
    const char* base = std::getenv("TMPDIR");
    if (!base || !*base) {
      struct stat shm {};
      const bool tmpfs = stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) && access("/dev/shm", W_OK) == 0;
      base = tmpfs ? "/dev/shm" : "/tmp";
    }
    for (int i = 1; i <= 1000; ++i) {
      const std::string path = std::string(base) + "/melquin-naming-" + std::to_string(i);
      if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) continue;
      // The lock lasts as long as the process: a folder whose lock is free
      // was left by one that crashed, with files maybe.
      const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) continue;
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        continue;
      }
      RemoveFilesIn(path + "/");
      static const std::string made = path;
      std::atexit([] { rmdir(made.c_str()); });
      return path + "/";
    }
    fuzz::Fail(__FILE__, __LINE__, "OwnFolder", std::string("no folder of its own in ") + base);
  }();
  return folder;
}

void EmptyOwnFolder() { RemoveFilesIn(OwnFolder()); }

// Creates the file with the first `held` names of its chain taken: it lands
// under the first free one, in the folder, at its full length, or nowhere.
void CheckCreation(const std::vector<std::string>& chain, std::size_t held, int64_t length) {
  const std::string& path = chain.front();
  held = std::min(held, chain.size());
  for (std::size_t i = 0; i < held; ++i) {
    const int fd = open(chain[i].c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    FUZZ_CHECK(fd >= 0, "cannot hold " + fuzz::Shown(chain[i]));
    close(fd);
  }
  int asked = 0;
  std::string why;
  const std::optional<download::CreatedFile> file = download::CreateTarget(
      path, length,
      [&](int64_t) {
        ++asked;
        return 0;  // number the name
      },
      &why);
  FUZZ_CHECK(asked == (held > 0 ? 1 : 0), std::to_string(asked));
  if (held < chain.size()) {
    FUZZ_CHECK(file.has_value(), "no file for " + fuzz::Shown(path) + ": " + why);
    FUZZ_CHECK(file->path == chain[held], fuzz::Shown(file->path) + " instead of " + fuzz::Shown(chain[held]));
    struct stat st {};
    FUZZ_CHECK(fstat(file->fd, &st) == 0 && st.st_size == length, fuzz::Shown(file->path));
    close(file->fd);
  } else {
    FUZZ_CHECK(!file.has_value() && !why.empty(), fuzz::Shown(path));
  }
  EmptyOwnFolder();
}

// Arbitrary bytes as a name that GB2312 can write: ASCII stays, any other
// byte and the next become a character of the fully used rows.
std::string AsGb2312(const std::string& bytes) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    const unsigned char next = i + 1 < bytes.size() ? static_cast<unsigned char>(bytes[++i]) : 0;
    out.push_back(static_cast<char>(0xB0 + c % 0x27));
    out.push_back(static_cast<char>(0xA1 + next % 0x5E));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::KeepConvertersLoaded();
  return 0;
}

// The input: a byte of settings (bits 0-1: no folder, an empty one, a folder
// given before the first line feed of the rest, this process's own folder;
// bit 2: the name is made GB2312; bit 3: ".mp4"; bits 4-6: how many of the
// names are held, 7 for all), a byte of the file's length in 16 bytes, and
// the song name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int folderKind = data[0] & 3;
  const bool writable = data[0] & 4;
  const std::string_view extension = data[0] & 8 ? ".mp4" : ".mp3";
  const std::size_t held = (data[0] >> 4) & 7;
  const int64_t length = int64_t{data[1]} * 16;
  std::string raw(reinterpret_cast<const char*>(data) + 2, size - 2);
  Text folder;
  if (folderKind == 1) folder = std::string();
  if (folderKind == 2) {
    const std::size_t end = std::min(raw.find('\n'), raw.size());
    folder = raw.substr(0, end) + "/";
    raw.erase(0, std::min(end + 1, raw.size()));
  }
  if (folderKind == 3) folder = OwnFolder();
  const Text songName = raw.empty() ? Text() : Text(writable ? AsGb2312(raw) : raw);

  const std::string form = FileNameForm(songName);
  CheckForm(std::string(View(songName)), form);
  const std::string savePath = SavePathFor(folder, songName, extension);
  CheckSavePath(folder, form, extension, savePath);

  // The download manager opens the path in UTF-8; a path that is not GBK is
  // never opened.
  const std::optional<std::string> utf8 = download::SavePathToUtf8(savePath);
  bool gbk = false;
  ConvertEncoding(savePath, "GBK", "UTF-8", &gbk);
  FUZZ_CHECK(utf8.has_value() == gbk, fuzz::Shown(savePath));
  if (utf8) {
    FUZZ_CHECK(download::PathRoom(*utf8) == savePath.size(), fuzz::Shown(savePath));
    const bool roomy = View(folder).size() + kLongestNumberGroup.size() + extension.size() <= kMaxSavePathBytes;
    const std::vector<std::string> chain = NumberedChain(*utf8, roomy);
    // Held all, the names run out: a name without a number group has 99.
    if (folderKind == 3) CheckCreation(chain, held == 7 ? chain.size() : held, length);
  }
  fuzz::CheckSafeFileName(raw);
  return 0;
}
