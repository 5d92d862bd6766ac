/*
 * Turns offered names and the GBK save path into UTF-8 file-system names, and creates the target
 * file. CreateTarget opens with O_EXCL, so an existing file is never reused. On a taken name it
 * asks onSameName once, then takes the next name from NumberedName and rejects it when PathRoom
 * exceeds the limit. A created file is sized before its descriptor is returned.
 */
#include "platform/download/naming.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/encoding.h"

namespace download {

std::optional<std::string> NumberedName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t fileStart = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view folder = path.substr(0, fileStart);
  const std::string_view file = path.substr(fileStart);
  // The stem ends at the first dot, so "a.tar.gz" gives "a(1).tar.gz" and ".bashrc" gives
  // "(1).bashrc".
  const std::size_t dot = file.find('.');
  std::string stem(file.substr(0, dot));
  const std::string_view tail = dot == std::string_view::npos ? std::string_view() : file.substr(dot);

  const std::size_t open = stem.rfind('(');
  // A number group is "(" then at least one digit up to the final ")". For "x(12)", open is 1, and
  // the first non-digit from index 2 is the ")" at 4. "x()" and "x(1a)" are not groups and get
  // "(1)" added.
  const bool numberGroup = !stem.empty() && stem.back() == ')' && open != std::string::npos && open + 2 < stem.size() &&
                           stem.find_first_not_of("0123456789", open + 1) == stem.size() - 1;
  if (numberGroup) {
    const std::string digits = stem.substr(open + 1, stem.size() - open - 2);
    // Three digits or more stop here before stoi. After that, "(0)" and "(99)" cannot be raised,
    // and "x(98)" becomes "x(99)".
    if (digits.size() > 2) return std::nullopt;
    const int n = std::stoi(digits);
    if (n < 1 || n > 98) return std::nullopt;
    stem.resize(open);
    stem += "(" + std::to_string(n + 1) + ")";
  } else {
    stem += "(1)";
  }
  return std::string(folder) + stem + std::string(tail);
}

std::size_t PathRoom(std::string_view utf8Path) {
  bool ok = false;
  const Bytes gbk = ConvertEncoding(Bytes(utf8Path), "UTF-8", "GBK", &ok);
  return ok ? gbk.size() : utf8Path.size();
}

std::string SafeFileName(std::string_view offered) {
  const std::size_t cut = offered.find_last_of("/\\");
  if (cut != std::string_view::npos) offered = offered.substr(cut + 1);
  std::string name(offered);
  bool ok = false;
  // Only the success flag is used. Valid UTF-8 stays as it is; otherwise the name is read as GBK,
  // and failing that, each byte of 0x80 and above becomes "_".
  ConvertEncoding(name, "UTF-8", "UTF-16LE", &ok);
  if (!ok) {
    const Bytes utf8 = ConvertEncoding(name, "GBK", "UTF-8", &ok);
    if (ok) {
      name = utf8;
    } else {
      for (char& c : name) {
        if (static_cast<unsigned char>(c) >= 0x80) c = '_';
      }
    }
  }
  for (char& c : name) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '_';
  }
  if (name == "." || name == "..") return std::string();
  return name;
}

std::optional<std::string> SavePathToUtf8(std::string_view gbkPath) {
  bool ok = false;
  Bytes utf8 = ConvertEncoding(Bytes(gbkPath), "GBK", "UTF-8", &ok);
  if (!ok) return std::nullopt;
  return utf8;
}

namespace {

// Gives the new file its full length: reserved where the file system can,
// else as a file of that size whose blocks come with the data.
bool SetLength(int fd, int64_t length) {
  if (length == 0) return true;
  if (fallocate(fd, 0, 0, length) == 0) return true;
  // Only a missing fallocate falls back to ftruncate; any other error fails the sizing.
  if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
  return ftruncate(fd, length) == 0;
}

}  // namespace

std::optional<CreatedFile> CreateTarget(const std::string& path, int64_t length,
                                        const std::function<int(int64_t existingSize)>& onSameName,
                                        std::string* why) {
  std::string current = path;
  bool asked = false;
  for (int numbered = 0;; ++numbered) {
    const int fd = current.empty() ? -1 : open(current.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (!SetLength(fd, length)) {
        *why = std::string("cannot size the file: ") + std::strerror(errno);
        close(fd);
        // Removed so that a file of the wrong length does not keep the name.
        unlink(current.c_str());
        return std::nullopt;
      }
      return CreatedFile{fd, current};
    }
    if (errno != EEXIST) {
      *why = std::string("cannot create the file: ") + std::strerror(errno);
      return std::nullopt;
    }
    // The callback decides only for the first taken name; numbered names that are taken are passed
    // over without asking.
    if (!asked) {
      asked = true;
      struct stat st {};
      // The callback gets 0 when lstat fails; a symbolic link is measured itself, not its target.
      const int64_t existing = lstat(current.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
      if (onSameName(existing) == 1) {
        *why = "a file of that name exists";
        return std::nullopt;
      }
    }
    // The original name plus at most 99 numbered names are tried.
    if (numbered == kMaxNumberedNames) {
      *why = "no free numbered name";
      return std::nullopt;
    }
    std::optional<std::string> next = NumberedName(current);
    if (!next) {
      *why = "the name's number cannot be raised";
      return std::nullopt;
    }
    if (PathRoom(*next) > kMaxNumberedPathBytes) {
      *why = "the numbered path is too long";
      return std::nullopt;
    }
    current = std::move(*next);
  }
}

}  // namespace download
