// Reading a task's address: which transfer it asks for, its host and path,
// and the forms the connections send (request address, derived referer).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace download {

enum class Scheme { kHttp, kFtp, kMms, kRtsp };

struct Address {
  Scheme scheme = Scheme::kHttp;
  std::string schemeName;  // lower case, without "://"
  std::string authority;   // everything between "//" and the next "/"
  std::string hostPort;    // the authority without a "user:password@" part
  std::string path;        // from the first "/" after the host on
  // A "user:password@" before the host, %-escapes decoded.
  std::optional<std::string> user;
  std::optional<std::string> password;
};

// The address when a task can use it: a known scheme (letter case ignored;
// https is not one), a host that is not empty and a "/" after it.
std::optional<Address> ParseAddress(std::string_view url);

// The text without its carriage returns and line feeds.
std::string StripCrLf(std::string_view text);

// The address that a connection asks for: scheme, host and path, each space
// of the path written as %20, without a user or password.
std::string RequestUrl(const Address& address);

// The Referer sent when none is given: the address without its last slash
// and what follows it, and without a "user:password@" before its host.
std::string DerivedReferer(std::string_view url);

// The last segment of the address's path, before any query, with its
// %-escapes and plus signs decoded.
std::string LastPathSegment(const Address& address);

// %-escapes decoded; `plusIsSpace` also turns "+" into a space.
std::string PercentDecode(std::string_view text, bool plusIsSpace);

}  // namespace download
