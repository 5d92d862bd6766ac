// An address through the checks that it meets before any request: the
// download manager's (a task's copy without line breaks, which schemes and
// forms a task accepts, the address a connection asks for, the derived
// Referer, the name offered by the path) and the page reader's (libcurl's
// reading of the typed address).
#include <curl/curl.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/download/address.h"
#include "platform/http_address.h"
#include "tests/fuzz/check.h"
#include "tests/fuzz/safe_name.h"

namespace {

using download::Scheme;

struct Known {
  std::string_view prefix;
  Scheme scheme;
};
constexpr Known kKnown[] = {
    {"http://", Scheme::kHttp}, {"ftp://", Scheme::kFtp},   {"mms://", Scheme::kMms},
    {"mmst://", Scheme::kMms},  {"rtsp://", Scheme::kRtsp},
};

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// What a task makes of the address.
void CheckTaskAddress(std::string_view given) {
  const std::string url = download::StripCrLf(given);
  std::string withoutBreaks;
  for (char c : given) {
    if (c != '\r' && c != '\n') withoutBreaks.push_back(c);
  }
  FUZZ_CHECK(url == withoutBreaks, fuzz::Shown(url));

  // Which addresses a task takes: a known scheme, then a host that is not
  // empty and a "/" after it.
  const Known* known = nullptr;
  for (const Known& k : kKnown) {
    if (Lower(std::string_view(url).substr(0, k.prefix.size())) == k.prefix) known = &k;
  }
  const std::string_view rest = known ? std::string_view(url).substr(known->prefix.size()) : std::string_view();
  const std::size_t slash = rest.find('/');
  const bool acceptable = known && slash != std::string_view::npos && slash > 0;

  const std::optional<download::Address> address = download::ParseAddress(url);
  FUZZ_CHECK(address.has_value() == acceptable, fuzz::Shown(url) + (acceptable ? " refused" : " accepted"));
  FUZZ_CHECK(!address || Lower(std::string_view(url).substr(0, 8)) != "https://", fuzz::Shown(url));
  if (!address) return;

  FUZZ_CHECK(address->scheme == known->scheme, fuzz::Shown(url));
  FUZZ_CHECK(address->schemeName + "://" == known->prefix, address->schemeName);
  FUZZ_CHECK(address->authority == rest.substr(0, slash), fuzz::Shown(address->authority));
  FUZZ_CHECK(address->path == rest.substr(slash), fuzz::Shown(address->path));
  const std::size_t at = address->authority.rfind('@');
  FUZZ_CHECK(address->hostPort == (at == std::string::npos ? address->authority : address->authority.substr(at + 1)),
             fuzz::Shown(address->hostPort));
  FUZZ_CHECK(address->user.has_value() == (at != std::string::npos) &&
                 address->password.has_value() == (at != std::string::npos),
             fuzz::Shown(address->authority));

  // What a connection asks for: the same host and path, no login, no blank.
  const std::string request = download::RequestUrl(*address);
  const std::string start = address->schemeName + "://" + address->hostPort;
  FUZZ_CHECK(request.compare(0, start.size(), start) == 0, fuzz::Shown(request));
  std::string path = request.substr(start.size());
  FUZZ_CHECK(path.find_first_of(" \r\n") == std::string::npos, fuzz::Shown(request));
  for (std::size_t i = 0; (i = path.find("%20", i)) != std::string::npos;) path.replace(i, 3, " ", 1), ++i;
  std::string original = address->path;
  for (std::size_t i = 0; (i = original.find("%20", i)) != std::string::npos;) original.replace(i, 3, " ", 1), ++i;
  FUZZ_CHECK(path == original, fuzz::Shown(request));

  // The Referer: the address up to its last slash, which is at or after the
  // one that ends the host, without the login before the host.
  const std::string referer = download::DerivedReferer(url);
  std::string bare = url;
  if (at != std::string::npos) bare.erase(known->prefix.size(), at + 1);
  const std::size_t hostEnd = known->prefix.size() + address->hostPort.size();
  FUZZ_CHECK(referer.size() >= hostEnd && bare.compare(0, referer.size(), referer) == 0 &&
                 bare[referer.size()] == '/' && bare.find('/', referer.size() + 1) == std::string::npos,
             fuzz::Shown(referer));

  fuzz::CheckSafeFileName(download::LastPathSegment(*address));
}

struct UrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> Part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

// What the page reader asks for.
void CheckReaderAddress(std::string_view given) {
  const std::string request = HttpRequestAddress(given);
  // Blanks around the address never matter.
  FUZZ_CHECK(HttpRequestAddress(" \t" + std::string(given) + "\r\n") == request, fuzz::Shown(given));
  if (request.empty()) return;

  FUZZ_CHECK(request.starts_with("http://") || request.starts_with("https://"), fuzz::Shown(request));
  // Nothing that would end the request line or a header early.
  for (unsigned char c : request) FUZZ_CHECK(c > 0x20, fuzz::Shown(request));
  FUZZ_CHECK(request.find('#') == std::string::npos, fuzz::Shown(request));
  // Read again, it is the same address, never another one. (libcurl
  // decodes the %-escapes of a host and then refuses a raw DEL that "%7F"
  // gave: such an address fetches nothing.)
  const std::string again = HttpRequestAddress(request);
  FUZZ_CHECK(again == request || again.empty(), fuzz::Shown(request) + " -> " + fuzz::Shown(again));
  if (again.empty()) return;
  std::unique_ptr<CURLU, UrlCleanup> url(curl_url());
  FUZZ_CHECK(curl_url_set(url.get(), CURLUPART_URL, request.c_str(), 0) == CURLUE_OK, fuzz::Shown(request));
  const std::optional<std::string> host = Part(url.get(), CURLUPART_HOST);
  FUZZ_CHECK(host && !host->empty(), fuzz::Shown(request));
  const std::optional<std::string> scheme = Part(url.get(), CURLUPART_SCHEME);
  FUZZ_CHECK(scheme && (*scheme == "http" || *scheme == "https"), fuzz::Shown(request));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::KeepConvertersLoaded();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view given(reinterpret_cast<const char*>(data), size);
  CheckTaskAddress(given);
  CheckReaderAddress(given);
  return 0;
}
