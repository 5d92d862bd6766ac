// The target file: its name in the file system, the numbered names tried
// when a file of that name exists, and its exclusive creation at full length.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace download {

// The most numbered names tried for one file, and the longest numbered path
// (in the tool's GBK bytes).
inline constexpr int kMaxNumberedNames = 99;
inline constexpr std::size_t kMaxNumberedPathBytes = 259;

// The next name for a file whose name is taken: of the part after the last
// "/", the stem before the first "." gets "(1)" at its end, or its trailing
// "(n)" of one or two digits, n from 1 to 98, becomes "(n+1)". Empty when
// the stem ends in a number group that cannot be raised.
std::optional<std::string> NumberedName(std::string_view path);

// The length of a path as the tool counts it: its GBK bytes (its UTF-8
// bytes when it has no GBK form).
std::size_t PathRoom(std::string_view utf8Path);

// A name that the server or the address offers, reduced to one file-name
// component in UTF-8: what follows its last "/" or "\", control characters
// as "_". Empty when nothing usable is left ("", "." or "..").
std::string SafeFileName(std::string_view offered);

// The tool's GBK save path in UTF-8; empty when it is not valid GBK (a
// path is never guessed).
std::optional<std::string> SavePathToUtf8(std::string_view gbkPath);

struct CreatedFile {
  int fd = -1;
  std::string path;  // UTF-8
};

// Creates a new file at `path` of `length` bytes, never opening one that
// exists. When the name is taken, `onSameName` (given the size of the
// existing file) answers once: 1 gives up, anything else numbers the name.
// Empty when no file was created; `why` then tells the reason.
std::optional<CreatedFile> CreateTarget(const std::string& path, int64_t length,
                                        const std::function<int(int64_t existingSize)>& onSameName,
                                        std::string* why);

}  // namespace download
