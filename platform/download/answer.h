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

// The header of one HTTP answer, fed line by line as libcurl hands the lines
// over, and read as libcurl reads it: libcurl decides where the header ends
// and how many bytes of body follow. The first line is the status line; an
// interim answer ("100 Continue") is followed by the real one, whose status
// line starts it anew.
struct HttpAnswer {
  int status = 0;
  std::optional<int64_t> contentLength;
  bool contentLengthMalformed = false;  // a Content-Length that is not a plain number
  std::optional<ContentRange> contentRange;
  bool contentRangeMalformed = false;
  std::optional<std::string> fileName;  // the raw text after "filename="
  bool complete = false;                // the line that ends the header was read
  // The header ended at a line that starts with CR but holds more than the
  // line end: libcurl ends the header there, HTTP does not, and the body
  // that libcurl delivers begins with what the server sent as header.
  bool brokenEnd = false;
  bool atStatusLine = true;  // the next line is a status line

  // Takes one header line (with or without its CRLF).
  void Feed(std::string_view line);
};

enum class Verdict {
  kOk,
  kErrorStatus,     // not a 2xx answer
  kNoLength,        // a whole-file answer without a length
  kWrongLength,     // a whole-file answer whose length is not the file's
  kWholeForRange,   // 200 (the whole file) to a range that starts past 0
  kWrongRange,      // 206 whose Content-Range is not the range asked for, or
                    // whose Content-Length is not the range's length
  kBrokenHeader,    // a header that has not ended, or ended at a broken line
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
