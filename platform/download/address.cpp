/*
 * Parses a task's address by matching a scheme prefix without regard to case, splitting the host
 * part from the path at the first slash, and taking a "user:password@" part off at the last "@".
 * The other helpers build the request address, the derived referer and a file name from the parsed
 * parts, and decode %-escapes through PercentDecode.
 */
#include "platform/download/address.h"

#include <array>
#include <cctype>

namespace download {
namespace {

struct Prefix {
  std::string_view text;
  Scheme scheme;
};
// Every prefix must stay lower case: StartsWithNoCase lowers only the address's bytes, so an
// upper-case letter here would never match.
constexpr std::array<Prefix, 5> kPrefixes{{
    {"http://", Scheme::kHttp},
    {"ftp://", Scheme::kFtp},
    {"mms://", Scheme::kMms},
    {"mmst://", Scheme::kMms},
    {"rtsp://", Scheme::kRtsp},
}};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Address> ParseAddress(std::string_view url) {
  for (const Prefix& prefix : kPrefixes) {
    if (!StartsWithNoCase(url, prefix.text)) continue;
    Address address;
    address.scheme = prefix.scheme;
    address.schemeName = std::string(prefix.text.substr(0, prefix.text.size() - 3));
    const std::string_view rest = url.substr(prefix.text.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    address.authority = std::string(rest.substr(0, slash));
    address.path = std::string(rest.substr(slash));
    // The last "@" is taken, so "a:b@c@host/" gives user "a", password "b@c" and host "host".
    const std::size_t at = address.authority.rfind('@');
    if (at == std::string::npos) {
      address.hostPort = address.authority;
    } else {
      const std::string_view userInfo = std::string_view(address.authority).substr(0, at);
      address.hostPort = address.authority.substr(at + 1);
      // Only the first colon splits, so a password may hold colons; with no colon the password is
      // present but empty.
      const std::size_t colon = userInfo.find(':');
      address.user = PercentDecode(userInfo.substr(0, colon), false);
      address.password = colon == std::string_view::npos ? std::string() : PercentDecode(userInfo.substr(colon + 1), false);
    }
    return address;
  }
  return std::nullopt;
}

std::string StripCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

std::string RequestUrl(const Address& address) {
  std::string out = address.schemeName + "://" + address.hostPort;
  for (char c : address.path) {
    if (c == ' ') {
      out += "%20";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string DerivedReferer(std::string_view url) {
  const std::size_t slash = url.rfind('/');
  std::string referer(slash == std::string_view::npos ? url : url.substr(0, slash));
  // A login written in the address is for the server, not for a header that
  // any page may be shown: leave it out.
  const std::size_t hostStart = referer.find("://");
  if (hostStart != std::string::npos) {
    const std::size_t from = hostStart + 3;
    // Only an "@" before the first slash after the host counts, so an "@" in the path stays.
    const std::size_t at = referer.substr(0, referer.find('/', from)).rfind('@');
    if (at != std::string::npos && at >= from) referer.erase(from, at + 1 - from);
  }
  return referer;
}

std::string LastPathSegment(const Address& address) {
  std::string_view path = address.path;
  // "/dir/a%20b.zip?x=1" yields "a b.zip".
  path = path.substr(0, path.find_first_of("?#"));
  const std::size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path = path.substr(slash + 1);
  return PercentDecode(path, true);
}

std::string PercentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // An escape needs two hex digits after the "%"; a "%" that lacks them, as in "%zz", is copied
    // as it stands.
    if (c == '%' && i + 2 < text.size()) {
      const int hi = HexValue(text[i + 1]);
      const int lo = HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%2F" gives 2*16+15 = 47, a "/".
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(plusIsSpace && c == '+' ? ' ' : c);
  }
  return out;
}

}  // namespace download
