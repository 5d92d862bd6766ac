#include "platform/download/answer.h"

#include <cctype>
#include <charconv>

namespace download {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// A line without its end: the LF and any CR before it.
std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

// Blanks around, line end after: for texts that are not header fields.
std::string_view Trim(std::string_view text) {
  text = TrimBlanks(text);
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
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
  value = TrimBlanks(value.substr(6));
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
  // After the header comes the body, and what libcurl hands over after it
  // (the trailer of a chunked body) does not change the answer judged.
  if (complete) return;
  // libcurl takes the first line of an answer as its status line and no
  // other: a status line further down is a field line like any other.
  if (atStatusLine) {
    *this = HttpAnswer();
    atStatusLine = false;
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
      const std::string_view text = Trim(line);
      const std::size_t space = text.find(' ');
      if (space != std::string_view::npos && text.size() >= space + 4) {
        status = Number(text.substr(space + 1, 3)).value_or(0);
      }
    }
    return;
  }
  // libcurl ends the header at a line that starts with CR or LF, whatever
  // follows the CR; the body starts after that line's LF.
  if (line.empty() || line.front() == '\r' || line.front() == '\n') {
    const bool broken = !WithoutLineEnd(line).empty();
    if (status >= 100 && status < 200 && !broken) {
      // The end of an interim answer: the real one follows.
      atStatusLine = true;
      return;
    }
    complete = true;
    brokenEnd = broken;
    return;
  }
  // A line that starts with a blank continues the field before it, and a
  // blank before the colon makes no field name: libcurl, which delivers the
  // body, takes neither for a length, so neither may the check. Such a line
  // does not end the header either, not even when it holds only blanks.
  if (IsBlank(line.front())) return;
  const std::string_view text = WithoutLineEnd(line);
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = text.substr(0, colon);
  // Blanks around the value are no part of it; any other byte is, a CR too.
  const std::string_view value = TrimBlanks(text.substr(colon + 1));
  if (EqualsNoCase(name, "Content-Length")) {
    // libcurl reads a length from the digits at the start of the value and
    // ignores what follows them ("1x", "1\r2" are 1), and fails the transfer
    // on a value that starts with a CR or a sign: only a plain number is read
    // alike by both.
    contentLength = Number(value);
    contentLengthMalformed = !contentLength;
  } else if (EqualsNoCase(name, "Content-Range")) {
    contentRange = ParseContentRange(value);
    contentRangeMalformed = !contentRange;
  } else if (EqualsNoCase(name, "Content-Disposition")) {
    fileName = FileNameParameter(value);
  }
}

Verdict CheckAnswer(const HttpAnswer& answer, std::optional<int64_t> rangeStart, int64_t total) {
  // Body that comes before the header's end, or after a broken one, is not
  // where the check believes it starts.
  if (!answer.complete || answer.brokenEnd) return Verdict::kBrokenHeader;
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
  // The range places the bytes; libcurl stops after the length, which must
  // then be the range's. A length that libcurl reads otherwise than the check
  // is none of that.
  if (answer.contentLengthMalformed) return Verdict::kWrongRange;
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
