// What every fuzz target uses to state an invariant: a broken one prints
// what was expected and aborts, which libFuzzer reports as a crash and keeps
// the input that caused it.
#pragma once

#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

namespace fuzz {

// The bytes with everything but printable ASCII written as \xNN.
inline std::string Shown(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    }
  }
  return out;
}

[[noreturn]] inline void Fail(const char* file, int line, const char* condition, const std::string& detail) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n%s\n", file, line, condition, detail.c_str());
  std::abort();
}

// glibc unloads a converter's module soon after its last converter closes,
// and the tool opens one for each conversion: held open here, the modules
// stay loaded and an input costs microseconds instead of a library load.
inline void KeepConvertersLoaded() {
  static const char* const kPairs[][2] = {
      {"GBK", "UTF-8"}, {"UTF-8", "GBK"}, {"UTF-8", "GB2312"}, {"GB2312", "UTF-8"}, {"UTF-8", "UTF-16LE"},
  };
  static iconv_t held[std::size(kPairs)];
  for (std::size_t i = 0; i < std::size(kPairs); ++i) held[i] = iconv_open(kPairs[i][1], kPairs[i][0]);
}

}  // namespace fuzz

#define FUZZ_CHECK(condition, detail)                                         \
  do {                                                                        \
    if (!(condition)) ::fuzz::Fail(__FILE__, __LINE__, #condition, (detail)); \
  } while (false)
