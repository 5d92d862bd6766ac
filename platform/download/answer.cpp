#include "platform/download/answer.h"

#include <cctype>
#include <charconv>

namespace download {
namespace {

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::size_t FindNoCase(std::string_view text, std::string_view what) {
  if (what.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + what.size() <= text.size(); ++i) {
    if (EqualsNoCase(text.substr(i, what.size()), what)) return i;
  }
  return std::string_view::npos;
}

// A whole non-negative decimal number, nothing around it.
std::optional<int64_t> Number(std::string_view text) {
  // from_chars takes a minus sign, and "-0" would read as 0.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// "bytes FIRST-LAST/TOTAL"
std::optional<ContentRange> ParseContentRange(std::string_view value) {
  if (value.size() < 6 || !EqualsNoCase(value.substr(0, 6), "bytes ")) return std::nullopt;
  value = Trim(value.substr(6));
  const std::size_t dash = value.find('-');
  const std::size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  const auto first = Number(value.substr(0, dash));
  const auto last = Number(value.substr(dash + 1, slash - dash - 1));
  const auto total = Number(value.substr(slash + 1));
  if (!first || !last || !total || *last < *first || *last >= *total) return std::nullopt;
  return ContentRange{*first, *last, *total};
}

}  // namespace

void HttpAnswer::Feed(std::string_view line) {
  const std::string_view text = Trim(line);
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
    *this = HttpAnswer();
    const std::size_t space = text.find(' ');
    if (space != std::string_view::npos && text.size() >= space + 4) {
      status = Number(text.substr(space + 1, 3)).value_or(0);
    }
    return;
  }
  if (text.empty()) {
    // The blank line of an interim answer (1xx) does not end the header.
    if (status >= 200) complete = true;
    return;
  }
  // A line that starts with a blank continues the field before it, and a
  // blank before the colon makes no field name: libcurl, which delivers the
  // body, takes neither for a length, so neither may the check.
  if (line.front() == ' ' || line.front() == '\t') return;
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = text.substr(0, colon);
  const std::string_view value = Trim(text.substr(colon + 1));
  if (EqualsNoCase(name, "Content-Length")) {
    contentLength = Number(value);
  } else if (EqualsNoCase(name, "Content-Range")) {
    contentRange = ParseContentRange(value);
    contentRangeMalformed = !contentRange;
  } else if (EqualsNoCase(name, "Content-Disposition")) {
    fileName = FileNameParameter(value);
  }
}

Verdict CheckAnswer(const HttpAnswer& answer, std::optional<int64_t> rangeStart, int64_t total) {
  if (answer.status < 200 || answer.status > 299) return Verdict::kErrorStatus;
  if (answer.status == 200) {
    if (rangeStart && *rangeStart > 0) return Verdict::kWholeForRange;
    if (!answer.contentLength) return Verdict::kNoLength;
    if (total >= 0 && *answer.contentLength != total) return Verdict::kWrongLength;
    return Verdict::kOk;
  }
  if (answer.status != 206) return Verdict::kErrorStatus;
  // A 206 to a request without a Range header cannot be the whole file.
  if (!rangeStart || total < 0 || !answer.contentRange) return Verdict::kWrongRange;
  const ContentRange& range = *answer.contentRange;
  if (range.first != *rangeStart || range.last != total - 1 || range.total != total) return Verdict::kWrongRange;
  if (answer.contentLength && *answer.contentLength != total - *rangeStart) return Verdict::kWrongRange;
  return Verdict::kOk;
}

std::optional<std::string> FileNameParameter(std::string_view value) {
  std::size_t at = std::string_view::npos;
  // "filename=" itself, not the end of "xfilename=" or "filename*=".
  for (std::size_t from = 0; (at = FindNoCase(value.substr(from), "filename=")) != std::string_view::npos;) {
    at += from;
    if (at == 0 || value[at - 1] == ';' || value[at - 1] == ' ' || value[at - 1] == '\t') break;
    from = at + 1;
    at = std::string_view::npos;
  }
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = value.substr(at + 9);
  if (!rest.empty() && rest.front() == '"') {
    rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find('"')));
  }
  return std::string(Trim(rest.substr(0, rest.find(';'))));
}

std::optional<int64_t> FtpSizeReply(std::string_view line) {
  const std::string_view text = Trim(line);
  if (text.size() < 5 || text.substr(0, 4) != "213 ") return std::nullopt;
  return Number(Trim(text.substr(4)));
}

}  // namespace download
