// The check of a server's answer before a connection writes a byte of it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/download/answer.h"

using download::CheckAnswer;
using download::HttpAnswer;
using download::Verdict;

namespace {

HttpAnswer Read(const std::vector<std::string>& lines) {
  HttpAnswer answer;
  for (const std::string& line : lines) answer.Feed(line + "\r\n");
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
