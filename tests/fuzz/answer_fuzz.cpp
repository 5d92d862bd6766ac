// A server's answer through the check that a connection makes before it
// writes a byte: the header lines as libcurl hands them over, read until
// the header is complete, then judged against the range asked for.
//
// The first byte picks one of two forms of input:
// - even: the answer is free text, with the start asked for and the file's
//   length taken from the bytes before it. Whatever the
//   check accepts is read once more here, by the grammar of HTTP, and must
//   be what was asked for: a 200 to the whole file with its length, or a 206
//   whose Content-Range runs from the start asked for to the file's end.
// - odd: the input describes an answer (status, lengths, spelling of the
//   header), which is built here and whose verdict is known: right answers
//   must pass as well as wrong ones fail.
#include <fuzzer/FuzzedDataProvider.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/download/answer.h"
#include "tests/fuzz/check.h"
#include "tests/fuzz/safe_name.h"
#include "tests/support/header_lines.h"

namespace {

using download::CheckAnswer;
using download::HttpAnswer;
using download::Verdict;

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view WithoutLineEnd(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// 1*DIGIT whose value fits in 63 bits; leading zeros are allowed.
std::optional<int64_t> Digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10) return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The answer as HTTP writes it: the status line first (and again after an
// interim answer), then the header fields, the last of each name, up to the
// blank line.
struct Strict {
  std::optional<int> status;
  std::optional<std::string> contentLength;
  std::optional<std::string> contentRange;
  bool ended = false;   // the blank line was read
  bool broken = false;  // a line that ends the header for libcurl and not for HTTP
};

Strict ReadStrictly(const std::vector<std::string>& lines) {
  Strict answer;
  bool atStatusLine = true;
  for (const std::string& raw : lines) {
    const std::string_view line = WithoutLineEnd(raw);
    if (atStatusLine) {
      // A status line further down is no status line: libcurl reads it as
      // a field line.
      answer = Strict();
      atStatusLine = false;
      if (!line.starts_with("HTTP/")) continue;
      // HTTP-version SP 3DIGIT: libcurl, which delivers the body, takes the
      // three digits whatever follows them, and so may the check.
      const std::size_t space = line.find(' ');
      if (space == std::string_view::npos) continue;
      const std::string_view code = line.substr(space + 1, 3);
      if (code.size() == 3 && Digits(code)) answer.status = static_cast<int>(*Digits(code));
      continue;
    }
    // libcurl ends the header at any line that starts with a CR. HTTP knows
    // no such line but the blank one: after any other, the body that libcurl
    // delivers starts with bytes that the server sent as header.
    if (raw.starts_with('\r') || raw.starts_with('\n')) {
      answer.broken = !line.empty();
      if (!answer.broken && answer.status && *answer.status >= 100 && *answer.status < 200) {
        atStatusLine = true;  // the end of an interim answer
        continue;
      }
      answer.ended = true;
      continue;
    }
    // A line that starts with a blank continues the field before it, a line
    // of blanks too; a field name ends at its colon, with no blank before it.
    // A CR within a field value is one of its bytes, which HTTP lets a
    // recipient reject, and libcurl does not read as a blank ("\r1" is no
    // length to it, "1\r2" is 1): it leaves the value unreadable here.
    if (line.starts_with(' ') || line.starts_with('\t')) continue;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = Lower(line.substr(0, colon));
    const std::string value(TrimBlanks(line.substr(colon + 1)));
    if (name == "content-length") answer.contentLength = value;
    if (name == "content-range") answer.contentRange = value;
  }
  return answer;
}

struct Range {
  int64_t first, last, total;
};

// "bytes" SP first "-" last "/" complete-length, blanks allowed after "bytes".
std::optional<Range> StrictRange(std::string_view value) {
  if (value.size() < 6 || Lower(value.substr(0, 6)) != "bytes ") return std::nullopt;
  value = TrimBlanks(value.substr(6));
  const std::size_t dash = value.find('-');
  const std::size_t slash = value.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
  const auto first = Digits(value.substr(0, dash));
  const auto last = Digits(value.substr(dash + 1, slash - dash - 1));
  const auto total = Digits(value.substr(slash + 1));
  if (!first || !last || !total) return std::nullopt;
  return Range{*first, *last, *total};
}

// Whether an answer, read strictly, carries exactly what was asked for: the
// whole file from its first byte, or the file from `from` to its end.
bool CarriesWhatWasAsked(const Strict& answer, std::optional<int64_t> from, int64_t total) {
  if (!answer.ended || answer.broken) return false;
  if (answer.status == 200) {
    if (from && *from > 0) return false;
    const auto length = answer.contentLength ? Digits(*answer.contentLength) : std::nullopt;
    return length && (total < 0 || *length == total);
  }
  if (answer.status == 206) {
    if (!from || total < 0 || !answer.contentRange) return false;
    const auto range = StrictRange(*answer.contentRange);
    if (!range || range->first != *from || range->last != total - 1 || range->total != total) return false;
    // The range places the bytes, and libcurl stops after the length: a
    // length, when there is one, must be a number and the range's. HTTP
    // treats any other as an error, and libcurl reads the digits at its
    // start or fails the transfer.
    if (!answer.contentLength) return true;
    const auto length = Digits(*answer.contentLength);
    return length && *length == total - *from;
  }
  return false;
}

// Feeds lines until the header is complete, as a connection does; the lines
// fed.
std::vector<std::string> Feed(HttpAnswer& answer, const std::vector<std::string>& lines) {
  std::vector<std::string> fed;
  for (const std::string& line : lines) {
    answer.Feed(line);
    fed.push_back(line);
    if (answer.complete) break;
  }
  return fed;
}

std::string Described(std::optional<int64_t> from, int64_t total, const std::vector<std::string>& lines) {
  std::string text = "asked from " + (from ? std::to_string(*from) : std::string("none")) + ", total " +
                     std::to_string(total) + ", answer:\n";
  for (const std::string& line : lines) text += "  " + fuzz::Shown(line) + "\n";
  return text;
}

// Three bytes, then the answer: which of the start asked for and the file's
// length are given (bits 0 and 1), the start, the length.
void FreeText(std::string_view input) {
  if (input.size() < 3) return;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(input[i]); };
  std::optional<int64_t> from;
  if (byte(0) & 1) from = byte(1);
  const int64_t total = byte(0) & 2 ? byte(2) : -1;
  const std::string_view text = input.substr(3);

  HttpAnswer answer;
  const std::vector<std::string> fed = Feed(answer, HeaderLines(text));
  const Verdict verdict = CheckAnswer(answer, from, total);
  if (answer.fileName) fuzz::CheckSafeFileName(*answer.fileName);
  if (verdict != Verdict::kOk) return;
  FUZZ_CHECK(CarriesWhatWasAsked(ReadStrictly(fed), from, total), Described(from, total, fed));
}

// An answer built to order, with its verdict known.
void Built(FuzzedDataProvider& input) {
  const int64_t total = input.ConsumeIntegralInRange<int64_t>(0, std::numeric_limits<int64_t>::max() / 2);
  std::optional<int64_t> from;
  if (input.ConsumeBool()) from = total > 0 ? input.ConsumeIntegralInRange<int64_t>(0, total - 1) : 0;
  const bool totalKnown = from.has_value() || input.ConsumeBool();

  const std::string_view lineEnd = input.ConsumeBool() ? "\r\n" : "\n";
  const auto spaces = [&] {
    return std::string(input.ConsumeIntegralInRange<int>(0, 2), input.ConsumeBool() ? ' ' : '\t');
  };
  const auto spelled = [&](std::string name) {
    for (char& c : name) {
      if (input.ConsumeBool()) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return name;
  };

  std::vector<std::string> lines;
  if (input.ConsumeBool()) {
    lines.push_back("HTTP/1.1 100 Continue" + std::string(lineEnd));
    lines.push_back(std::string(lineEnd));
  }
  const int status = input.PickValueInArray({200, 206, 206, 204, 301, 416, 500});
  lines.push_back((input.ConsumeBool() ? "HTTP/1.0 " : "HTTP/1.1 ") + std::to_string(status) + " Reason" +
                  std::string(lineEnd));

  bool right = status == 200 || status == 206;
  // Content-Length: the right one, off by a little, not a number, the right
  // one with a CR before, within or after its digits, or missing. A whole
  // file needs one that is the file's length once that is known (before, it
  // is the file's length); a range, its length or none at all.
  const int64_t rightLength = status == 206 && from ? total - *from : total;
  const int lengthForm = input.ConsumeIntegralInRange<int>(0, 4);
  std::optional<int64_t> readableLength;
  if (lengthForm == 0 || lengthForm == 1) {
    const int64_t length = rightLength + (lengthForm == 0 ? 0 : input.ConsumeIntegralInRange<int64_t>(-3, 3));
    lines.push_back(spelled("content-length") + ":" + spaces() + std::to_string(length) + spaces() +
                    std::string(lineEnd));
    if (length >= 0) readableLength = length;
  } else if (lengthForm == 2) {
    lines.push_back(spelled("content-length") + ": 1x" + std::string(lineEnd));
  } else if (lengthForm == 3) {
    // Right before the line end, a CR is part of it.
    std::string digits = std::to_string(rightLength);
    const std::size_t at = input.ConsumeIntegralInRange<std::size_t>(0, digits.size());
    digits.insert(at, "\r");
    lines.push_back(spelled("content-length") + ":" + spaces() + digits + std::string(lineEnd));
    if (at + 1 == digits.size()) readableLength = rightLength;
  }
  const bool lengthGiven = lengthForm != 4;
  if (status == 200 && (!readableLength || (totalKnown && *readableLength != total))) right = false;
  if (status == 206 && lengthGiven && readableLength != rightLength) right = false;
  // Content-Range: the right one, another one, missing, or not readable.
  const int rangeForm = input.ConsumeIntegralInRange<int>(0, 3);
  if (rangeForm <= 1) {
    int64_t first = from.value_or(0), last = total - 1, length = total;
    if (rangeForm == 1) {
      const int which = input.ConsumeIntegralInRange<int>(0, 2);
      const int64_t offset = input.ConsumeIntegralInRange<int64_t>(1, 3);
      (which == 0 ? first : which == 1 ? last : length) += offset;
      if (status == 206) right = false;
    }
    lines.push_back(spelled("content-range") + ":" + spaces() + spelled("bytes") + " " + spaces() +
                    std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(length) +
                    std::string(lineEnd));
  } else if (rangeForm == 2) {
    lines.push_back("Content-Range: bytes " + std::to_string(from.value_or(0)) + "-" + std::to_string(total - 1) +
                    "/*" + std::string(lineEnd));
    if (status == 206) right = false;
  } else if (status == 206) {
    right = false;
  }
  // One more field, or one after a CR, where libcurl ends the header.
  const int typeForm = input.ConsumeIntegralInRange<int>(0, 2);
  if (typeForm > 0) {
    lines.push_back(std::string(typeForm == 2 ? "\r" : "") + "Content-Type: audio/mpeg" + std::string(lineEnd));
  }
  if (typeForm == 2) right = false;
  lines.push_back(std::string(lineEnd));

  if (status == 200 && from && *from > 0) right = false;  // the whole file to a range
  // A range to a request for the whole file, or a range of an empty file.
  if (status == 206 && (!from || total == 0)) right = false;
  const int64_t known = totalKnown ? total : -1;
  if (status == 206 && known < 0) right = false;

  HttpAnswer answer;
  Feed(answer, lines);
  FUZZ_CHECK(answer.complete, Described(from, known, lines));
  const Verdict verdict = CheckAnswer(answer, from, known);
  FUZZ_CHECK((verdict == Verdict::kOk) == right,
             std::string(right ? "refused" : "accepted") + ": " + Described(from, known, lines));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::KeepConvertersLoaded();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    FreeText(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  } else {
    FuzzedDataProvider input(data + 1, size - 1);
    Built(input);
  }
  // The FTP size reply and the offered name take any text without harm.
  download::FtpSizeReply(std::string_view(reinterpret_cast<const char*>(data), size));
  download::FileNameParameter(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
