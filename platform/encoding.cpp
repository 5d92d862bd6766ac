#include "platform/encoding.h"

#include <iconv.h>

#include <cerrno>
#include <memory>

namespace {

struct IconvCloser {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using Converter = std::unique_ptr<void, IconvCloser>;

Converter Open(const char* from, const char* to) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
  return Converter(cd);
}

// Converts the whole input. When a sequence cannot be converted, `onBad`
// is asked how many input bytes to skip (after it has appended whatever
// replaces them); 0 fails the whole conversion.
template <typename OnBad>
bool Convert(iconv_t cd, std::string_view input, std::string& out, OnBad onBad) {
  out.clear();
  char* in = const_cast<char*>(input.data());
  std::size_t inLeft = input.size();
  char buffer[4096];
  while (inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
    if (rc != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
    const std::size_t skip = onBad(std::string_view(in, inLeft), out);
    if (skip == 0) return false;
    in += skip;
    inLeft -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset the shift state
  }
  return true;
}

}  // namespace

Bytes ConvertEncoding(const Bytes& input, const std::string& from, const std::string& to, bool* ok) {
  if (ok) *ok = false;
  Converter cd = Open(from.c_str(), to.c_str());
  if (!cd) return Bytes();
  Bytes out;
  // iconv leaves what it converted before a failure in the output: drop it,
  // since a conversion is whole or nothing.
  if (!Convert(static_cast<iconv_t>(cd.get()), input, out, [](std::string_view, std::string&) { return 0; })) {
    return Bytes();
  }
  if (ok) *ok = true;
  return out;
}

std::string GbkToUtf8(std::string_view gbk) {
  Converter cd = Open("GBK", "UTF-8");
  std::string out;
  if (!cd) return out;
  Convert(static_cast<iconv_t>(cd.get()), gbk, out, [](std::string_view, std::string& o) {
    o.append("\xEF\xBF\xBD");
    return std::size_t{1};
  });
  return out;
}

GbkToUtf8Buffer::GbkToUtf8Buffer() noexcept {
  const iconv_t cd = iconv_open("UTF-8", "GBK");  // glibc allocates with malloc, not operator new
  converter_ = cd == reinterpret_cast<iconv_t>(-1) ? nullptr : cd;
}

GbkToUtf8Buffer::~GbkToUtf8Buffer() {
  if (converter_) iconv_close(static_cast<iconv_t>(converter_));
}

std::size_t GbkToUtf8Buffer::Convert(std::string_view gbk, char* out, std::size_t capacity) noexcept {
  if (!converter_) return 0;
  const auto cd = static_cast<iconv_t>(converter_);
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // from the initial state
  char* in = const_cast<char*>(gbk.data());
  std::size_t inLeft = gbk.size();
  char* end = out;
  std::size_t outLeft = capacity;
  while (inLeft > 0 && iconv(cd, &in, &inLeft, &end, &outLeft) == static_cast<std::size_t>(-1) && errno != E2BIG &&
         outLeft > 0) {
    *end++ = '?';
    --outLeft;
    ++in;
    --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return static_cast<std::size_t>(end - out);
}

std::string Utf8ToGbk(std::string_view utf8) {
  Converter cd = Open("UTF-8", "GBK");
  std::string out;
  if (!cd) return out;
  Convert(static_cast<iconv_t>(cd.get()), utf8, out, [](std::string_view rest, std::string& o) {
    // Replace one whole UTF-8 sequence: its lead byte and its continuation bytes.
    o.push_back('?');
    std::size_t skip = 1;
    while (skip < rest.size() && (static_cast<unsigned char>(rest[skip]) & 0xC0) == 0x80) ++skip;
    return skip;
  });
  return out;
}
