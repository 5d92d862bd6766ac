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

}  // namespace

TEST(CheckAnswerTest, PassesOnlyTheBytesAskedFor) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::optional<int64_t> from;
    int64_t total;
    Verdict verdict;
  };
  const Case cases[] = {
      {"whole file, length not yet known", {"HTTP/1.1 200 OK", "Content-Length: 32769", ""}, std::nullopt, -1, Verdict::kOk},
      {"whole file of the known length", {"HTTP/1.1 200 OK", "Content-Length: 10", ""}, std::nullopt, 10, Verdict::kOk},
      {"whole file of another length", {"HTTP/1.1 200 OK", "Content-Length: 11", ""}, std::nullopt, 10, Verdict::kWrongLength},
      {"whole file without a length", {"HTTP/1.1 200 OK", ""}, std::nullopt, -1, Verdict::kNoLength},
      {"the range asked for", {"HTTP/1.1 206 Partial", "content-range:  BYTES 5-9/10", "Content-Length: 5", ""}, 5, 10, Verdict::kOk},
      {"after an interim answer", {"HTTP/1.1 100 Continue", "", "HTTP/1.1 206 Partial", "Content-Range: bytes 5-9/10", ""}, 5, 10, Verdict::kOk},
      {"the whole file to a range", {"HTTP/1.1 200 OK", "Content-Length: 10", ""}, 5, 10, Verdict::kWholeForRange},
      {"another start", {"HTTP/1.1 206 Partial", "Content-Range: bytes 4-9/10", ""}, 5, 10, Verdict::kWrongRange},
      {"a range short of the end", {"HTTP/1.1 206 Partial", "Content-Range: bytes 5-8/10", ""}, 5, 10, Verdict::kWrongRange},
      {"a range of another file", {"HTTP/1.1 206 Partial", "Content-Range: bytes 5-10/11", ""}, 5, 10, Verdict::kWrongRange},
      {"a length that is not the range's", {"HTTP/1.1 206 Partial", "Content-Range: bytes 5-9/10", "Content-Length: 6", ""}, 5, 10, Verdict::kWrongRange},
      {"an unknown length", {"HTTP/1.1 206 Partial", "Content-Range: bytes 5-9/*", ""}, 5, 10, Verdict::kWrongRange},
      {"a range past the end", {"HTTP/1.1 416 Range Not Satisfiable", "Content-Range: bytes */10", "Content-Length: 197", ""}, 10, 10, Verdict::kErrorStatus},
      {"an error page", {"HTTP/1.1 404 Not Found", "Content-Length: 10", ""}, std::nullopt, -1, Verdict::kErrorStatus},
      // A sign is no part of a length or a position: "-0" is not 0.
      {"a signed length", {"HTTP/1.1 200 OK", "Content-Length: -0", ""}, std::nullopt, -1, Verdict::kNoLength},
      {"a signed length of the known file", {"HTTP/1.1 200 OK", "Content-Length: -0", ""}, std::nullopt, 0, Verdict::kNoLength},
      {"a signed position", {"HTTP/1.1 206 Partial", "Content-Range: bytes 0--0/1", ""}, 0, 1, Verdict::kWrongRange},
  };
  for (const Case& c : cases) {
    const HttpAnswer answer = Read(c.lines);
    EXPECT_TRUE(answer.complete) << c.what;
    EXPECT_EQ(CheckAnswer(answer, c.from, c.total), c.verdict) << c.what;
  }
}
