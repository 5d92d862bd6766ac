// The check of a server's answer before a connection writes a byte of it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/download/answer.h"
#include "tests/support/header_lines.h"

using download::CheckAnswer;
using download::HttpAnswer;
using download::Verdict;

namespace {

HttpAnswer Read(const std::vector<std::string>& lines) {
  HttpAnswer answer;
  for (const std::string& line : lines) answer.Feed(line + "\r\n");
  return answer;
}

// The bytes of a header fed as libcurl hands them over.
HttpAnswer ReadBytes(std::string_view bytes) {
  HttpAnswer answer;
  for (const std::string& line : HeaderLines(bytes)) answer.Feed(line);
  return answer;
}

constexpr std::optional<int64_t> kWhole = std::nullopt;  // no range asked for
constexpr int64_t kUnknown = -1;                         // the file's length not yet known

}  // namespace

TEST(CheckAnswerTest, PassesOnlyTheBytesAskedFor) {
  struct Case {
    const char* what;
    std::optional<int64_t> from;
    int64_t total;
    Verdict verdict;
    std::vector<std::string> lines;  // after the status line; the blank line follows
  };
  // clang-format off
  const Case cases[] = {
      {"whole file, its length not yet known", kWhole, kUnknown, Verdict::kOk,
       {"HTTP/1.1 200 OK", "Content-Length: 32769"}},
      {"whole file of the known length", kWhole, 10, Verdict::kOk, {"HTTP/1.1 200 OK", "Content-Length: 10"}},
      {"whole file of another length", kWhole, 10, Verdict::kWrongLength, {"HTTP/1.1 200 OK", "Content-Length: 11"}},
      {"whole file without a length", kWhole, kUnknown, Verdict::kNoLength, {"HTTP/1.1 200 OK"}},
      {"the range asked for", 5, 10, Verdict::kOk,
       {"HTTP/1.1 206 Partial", "content-range:  BYTES 5-9/10", "Content-Length: 5"}},
      {"after an interim answer", 5, 10, Verdict::kOk,
       {"HTTP/1.1 100 Continue", "", "HTTP/1.1 206 Partial", "Content-Range: bytes 5-9/10"}},
      {"the whole file to a range", 5, 10, Verdict::kWholeForRange, {"HTTP/1.1 200 OK", "Content-Length: 10"}},
      {"another start", 5, 10, Verdict::kWrongRange, {"HTTP/1.1 206 Partial", "Content-Range: bytes 4-9/10"}},
      {"a range short of the end", 5, 10, Verdict::kWrongRange,
       {"HTTP/1.1 206 Partial", "Content-Range: bytes 5-8/10"}},
      {"a range of another file", 5, 10, Verdict::kWrongRange,
       {"HTTP/1.1 206 Partial", "Content-Range: bytes 5-10/11"}},
      {"a length that is not the range's", 5, 10, Verdict::kWrongRange,
       {"HTTP/1.1 206 Partial", "Content-Range: bytes 5-9/10", "Content-Length: 6"}},
      {"an unknown length", 5, 10, Verdict::kWrongRange, {"HTTP/1.1 206 Partial", "Content-Range: bytes 5-9/*"}},
      {"a range past the end", 10, 10, Verdict::kErrorStatus,
       {"HTTP/1.1 416 Range Not Satisfiable", "Content-Range: bytes */10", "Content-Length: 197"}},
      {"an error page", kWhole, kUnknown, Verdict::kErrorStatus, {"HTTP/1.1 404 Not Found", "Content-Length: 10"}},
      {"blanks around the value", kWhole, kUnknown, Verdict::kOk, {"HTTP/1.1 200 OK", "Content-Length: \t10 \t"}},
      // A sign is no part of a length or a position: "-0" is not 0.
      {"a signed length", kWhole, kUnknown, Verdict::kNoLength, {"HTTP/1.1 200 OK", "Content-Length: -0"}},
      {"a signed length of an empty file", kWhole, 0, Verdict::kNoLength, {"HTTP/1.1 200 OK", "Content-Length: -0"}},
      {"a signed position", 0, 1, Verdict::kWrongRange, {"HTTP/1.1 206 Partial", "Content-Range: bytes 0--0/1"}},
      // What libcurl does not read as a field is none: it does not hold the
      // body to such a length.
      {"a length folded into another field", kWhole, kUnknown, Verdict::kNoLength,
       {"HTTP/1.1 200 OK", "X-Note: a", " Content-Length: 10"}},
      {"a blank before the colon", kWhole, kUnknown, Verdict::kNoLength, {"HTTP/1.1 200 OK", "Content-Length : 10"}},
      {"a range folded into another field", 5, 10, Verdict::kWrongRange,
       {"HTTP/1.1 206 Partial", "X-Note: a", "\tContent-Range: bytes 5-9/10"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    std::vector<std::string> lines = c.lines;
    lines.emplace_back();
    const HttpAnswer answer = Read(lines);
    EXPECT_TRUE(answer.complete) << c.what;
    EXPECT_EQ(CheckAnswer(answer, c.from, c.total), c.verdict) << c.what;
  }
}

// Where the header ends, which line is the status line and what a value
// holds are libcurl's to decide: it delivers the body. A CR is no blank to
// it, and it splits lines at LF only.
TEST(CheckAnswerTest, ReadsTheHeaderAsLibcurlDoes) {
  struct Case {
    const char* what;
    std::optional<int64_t> from;
    int64_t total;
    Verdict verdict;
    std::string bytes;  // the header as sent
  };
  // The range from 5 of a 10-byte file, then `rest`.
  const auto range = [](std::string_view rest) {
    return "HTTP/1.1 206 Partial\r\nContent-Range: bytes 5-9/10\r\n" + std::string(rest);
  };
  // clang-format off
  const Case cases[] = {
      // Found by fuzzing, as found: from 5 of a 10-byte file, an answer whose
      // header never ends, with a Content-Length of CR and "1".
      {"found: a CR before the length", 5, 10, Verdict::kBrokenHeader,
       "Content-Length:H8/5 - \r\nHTTP/.1 206 Part\r\ncontent-range:bytes 5-9/10\r\nContent-Length:\r1\n"},
      {"found: a CR before the length, shorter", 5, 10, Verdict::kBrokenHeader,
       "HTTP/ 206\ncontent-range:bytes 5-9/10\nContent-Length:\r1"},
      {"found: the same, its header ended", 5, 10, Verdict::kWrongRange,
       "HTTP/ 206\ncontent-range:bytes 5-9/10\nContent-Length:\r1\n\r\n"},
      {"found: the same after a line that is no status line", 5, 10, Verdict::kErrorStatus,
       "Content-Length:H8/5 - \r\nHTTP/.1 206 Part\r\ncontent-range:bytes 5-9/10\r\nContent-Length:\r1\n\r\n"},
      // libcurl fails the transfer on a length that starts with a CR.
      {"a CR before the right length", 5, 10, Verdict::kWrongRange, range("Content-Length:\r5\r\n\r\n")},
      {"a blank and a CR before the right length", 5, 10, Verdict::kWrongRange, range("Content-Length: \r5\r\n\r\n")},
      // A CR right before the LF belongs to the line end.
      {"a CR before the line end", 5, 10, Verdict::kOk, range("Content-Length: 5\r\r\n\r\n")},
      {"a CR before the line end of a wrong length", 5, 10, Verdict::kWrongRange,
       range("Content-Length: 1\r\r\n\r\n")},
      // libcurl reads the digits at the start and ignores the rest: 1, 5, 5,
      // 5, 1, 5; past 63 bits, no length. Only a plain number is read alike.
      {"a CR within the digits", 5, 10, Verdict::kWrongRange, range("Content-Length: 1\r2\r\n\r\n")},
      {"a CR after the right digits", 5, 10, Verdict::kWrongRange, range("Content-Length: 5\r0\r\n\r\n")},
      {"a CR as a line end", 5, 10, Verdict::kWrongRange, range("Content-Length: 5\rX-Note: y\r\n\r\n")},
      {"a CR and a blank before the line end", 5, 10, Verdict::kWrongRange, range("Content-Length: 5\r \r\n\r\n")},
      {"letters after the digits", 5, 10, Verdict::kWrongRange, range("Content-Length: 1x\r\n\r\n")},
      {"a plus sign", 5, 10, Verdict::kWrongRange, range("Content-Length: +5\r\n\r\n")},
      {"a length past 63 bits", 5, 10, Verdict::kWrongRange,
       range("Content-Length: 99999999999999999999\r\n\r\n")},
      {"LF line ends and blanks", 5, 10, Verdict::kOk, range("Content-Length: 5 \t\n\n")},
      // libcurl ends the header at a line that starts with a CR.
      {"a field after a CR", 5, 10, Verdict::kBrokenHeader, range("\rX-Note: y\r\n\r\n")},
      {"a field after a CR, the length before it", 5, 10, Verdict::kBrokenHeader,
       range("Content-Length: 5\r\n\rX-Note: y\r\n\r\n")},
      {"two CRs as the blank line", 5, 10, Verdict::kOk, range("\r\r\n")},
      {"a field after a CR in an interim answer", 5, 10, Verdict::kBrokenHeader,
       "HTTP/1.1 100 Continue\r\n\rX-Note: y\r\n" + range("\r\n")},
      // A line of blanks ends nothing; the length after it counts.
      {"a line of blanks before a wrong length", 5, 10, Verdict::kWrongRange,
       range(" \r\nContent-Length: 1\r\n\r\n")},
      {"a line of blanks before the right length", 5, 10, Verdict::kOk, range("\t\nContent-Length: 5\r\n\r\n")},
      {"a CR within the range", 5, 10, Verdict::kWrongRange,
       "HTTP/1.1 206 Partial\r\nContent-Range: bytes 5-9/10\r1\r\n\r\n"},
      {"a CR before the range", 5, 10, Verdict::kWrongRange,
       "HTTP/1.1 206 Partial\r\nContent-Range:\rbytes 5-9/10\r\n\r\n"},
      {"a CR before the whole file's length", kWhole, 10, Verdict::kNoLength,
       "HTTP/1.1 200 OK\r\nContent-Length:\r10\r\n\r\n"},
      {"a CR after the whole file's length", kWhole, 10, Verdict::kOk,
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\r\n\r\n"},
      // Only the first line is a status line; another is a field line.
      {"a status line within the header", 5, 10, Verdict::kWholeForRange,
       "HTTP/1.1 200 OK\r\nHTTP/1.1 206 Partial: x\r\nContent-Range: bytes 5-9/10\r\n\r\n"},
      {"a header that has not ended", kWhole, 10, Verdict::kBrokenHeader,
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n"},
      {"a field after the header's end", kWhole, 10, Verdict::kOk,
       "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nContent-Length: 11\r\n"},
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(CheckAnswer(ReadBytes(c.bytes), c.from, c.total), c.verdict) << c.what;
  }
}
