/*
 * Turns what the user typed into the address the HTTP reader requests. Surrounding blanks are
 * trimmed and libcurl's parser reads the rest. Anything without an http or https scheme and a
 * non-empty host becomes an empty string; otherwise the fragment is dropped and libcurl writes the
 * address back.
 */
#include "platform/http_address.h"

#include <curl/curl.h>

#include <memory>

namespace {

struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

CurlText GetPart(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  // A part libcurl cannot give yields null, which every caller treats as refusal.
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return nullptr;
  return CurlText(text);
}

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // For "  ab \n", first is 2 and the last non-blank is 3, giving length 2: "ab".
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

std::string HttpRequestAddress(std::string_view address) {
  address = Trim(address);
  // An embedded NUL would silently cut short the C string handed to libcurl, so such input is
  // refused outright.
  if (address.empty() || address.find('\0') != std::string_view::npos) return {};
  std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
  if (!url) return {};
  // No default scheme is guessed: an address without one is refused here.
  if (curl_url_set(url.get(), CURLUPART_URL, std::string(address).c_str(), 0) != CURLUE_OK) return {};
  const CurlText scheme = GetPart(url.get(), CURLUPART_SCHEME);
  if (!scheme) return {};
  const std::string_view name = scheme.get();
  if (name != "http" && name != "https") return {};
  const CurlText host = GetPart(url.get(), CURLUPART_HOST);
  if (!host || *host.get() == '\0') return {};
  if (curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0) != CURLUE_OK) return {};
  const CurlText full = GetPart(url.get(), CURLUPART_URL);
  return full ? std::string(full.get()) : std::string();
}
