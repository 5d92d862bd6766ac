// What a server answered, read from its header lines, and whether a
// connection may write the data that follows: only an answer that carries
// exactly the bytes asked for passes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace download {

struct ContentRange {
  int64_t first = 0;
  int64_t last = 0;
  int64_t total = 0;
};

// The header of one HTTP answer, fed line by line. A new status line starts
// a new answer (an interim "100 Continue" is followed by the real one).
struct HttpAnswer {
  int status = 0;
  std::optional<int64_t> contentLength;
  std::optional<ContentRange> contentRange;
  bool contentRangeMalformed = false;
  std::optional<std::string> fileName;  // the raw text after "filename="
  bool complete = false;                // the blank line after the header was read

  // Takes one header line (with or without its CRLF).
  void Feed(std::string_view line);
};

enum class Verdict {
  kOk,
  kErrorStatus,     // not a 2xx answer
  kNoLength,        // a whole-file answer without a length
  kWrongLength,     // a whole-file answer whose length is not the file's
  kWholeForRange,   // 200 (the whole file) to a range that starts past 0
  kWrongRange,      // 206 whose Content-Range is not the range asked for
};

// Checks an answer to a request for the whole file (`rangeStart` empty) or
// for the file from `rangeStart` on. `total` is the file's length when it is
// already known, -1 before.
Verdict CheckAnswer(const HttpAnswer& answer, std::optional<int64_t> rangeStart, int64_t total);

// Whether the verdict says that the server does not serve ranges as asked.
inline bool RangesRefused(Verdict verdict) {
  return verdict == Verdict::kWholeForRange || verdict == Verdict::kWrongRange;
}

// The value after "filename=" in a Content-Disposition value: quoted or up
// to the next ";".
std::optional<std::string> FileNameParameter(std::string_view value);

// The file size in an FTP "213 <size>" reply line.
std::optional<int64_t> FtpSizeReply(std::string_view line);

}  // namespace download
