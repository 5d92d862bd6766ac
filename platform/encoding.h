// Converting bytes between named encodings (glibc iconv), and the two
// conversions the platform layer makes at its edges: the tool's GBK texts to
// the UTF-8 of the window kit and the file system, and back.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/text.h"

// The whole input converted, or empty bytes: empty input, an unknown
// encoding name, input that is not valid in `from`, or a character that has
// no form in `to` all give empty bytes, never a partial result. `ok`, when
// given, tells success (an empty input counts as one).
Bytes ConvertEncoding(const Bytes& input, const std::string& from, const std::string& to, bool* ok = nullptr);

// GBK to UTF-8 for the window and the file system. Bytes that are not GBK
// become U+FFFD, so a text always reaches the screen.
std::string GbkToUtf8(std::string_view gbk);
// The same into a buffer of the caller's, allocating nothing through
// operator new: for the fatal stop, which may come when the program's
// memory has run out. One thread at a time.
class GbkToUtf8Buffer {
 public:
  GbkToUtf8Buffer() noexcept;
  ~GbkToUtf8Buffer();
  GbkToUtf8Buffer(const GbkToUtf8Buffer&) = delete;
  GbkToUtf8Buffer& operator=(const GbkToUtf8Buffer&) = delete;
  // As much as fits, bytes that are not GBK as '?'. Returns the bytes
  // written, 0 when no converter could be opened.
  std::size_t Convert(std::string_view gbk, char* out, std::size_t capacity) noexcept;

 private:
  void* converter_;
};
// UTF-8 to GBK for what the user types or the system names; a character that
// GBK lacks becomes '?'.
std::string Utf8ToGbk(std::string_view utf8);
