// What libcurl makes of the header lines that the answer check reads, from a
// raw loopback server: whether it takes a Content-Length, how many bytes of
// body it delivers and whether it fails the transfer. The check's verdict
// holds only while libcurl reads these lines so; a libcurl that reads them
// otherwise fails here first.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/download/answer.h"
#include "tests/support/header_lines.h"
#include "tests/support/raw_server.h"

namespace {

constexpr int64_t kFrom = 5;    // the range asked for: from byte 5
constexpr int64_t kTotal = 10;  // of a 10-byte file, whose bytes 5 to 9 are:
constexpr std::string_view kRangeBytes = "56789";
// What the server sends after the header: the range's bytes and more, then
// it closes the connection.
constexpr std::string_view kSentBody = "56789XXXXX";

struct Delivery {
  CURLcode result = CURLE_OK;
  long status = 0;
  curl_off_t length = -1;  // CURLINFO_CONTENT_LENGTH_DOWNLOAD_T
  std::string body;
  std::vector<std::string> lines;  // as the header callback had them
};

size_t KeepLine(char* data, size_t size, size_t count, void* delivery) {
  static_cast<Delivery*>(delivery)->lines.emplace_back(data, size * count);
  return size * count;
}

size_t KeepBody(char* data, size_t size, size_t count, void* delivery) {
  static_cast<Delivery*>(delivery)->body.append(data, size * count);
  return size * count;
}

// One request for the range, as a connection asks for it.
Delivery Fetch(const std::string& url) {
  Delivery delivery;
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_RANGE, (std::to_string(kFrom) + "-").c_str());
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &KeepLine);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &delivery);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &KeepBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &delivery);
  delivery.result = curl_easy_perform(easy);
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &delivery.status);
  curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &delivery.length);
  curl_easy_cleanup(easy);
  return delivery;
}

download::Verdict Judged(const std::vector<std::string>& lines) {
  download::HttpAnswer answer;
  for (const std::string& line : lines) answer.Feed(line);
  return download::CheckAnswer(answer, kFrom, kTotal);
}

}  // namespace

TEST(CheckAnswerTest, PassesOnlyWhatLibcurlDeliversAsTheRange) {
  struct Case {
    const char* what;
    std::string header;  // as sent, up to the body
    CURLcode result;
    long status;
    curl_off_t length;
    std::string_view body;
  };
  // A 206 with the range from 5 of the 10 bytes, then `rest`.
  const auto range = [](std::string_view rest) {
    return "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 5-9/10\r\n" + std::string(rest);
  };
  constexpr CURLcode kOk = CURLE_OK;
  constexpr CURLcode kInvalidLength = CURLE_WEIRD_SERVER_REPLY;  // "Invalid Content-Length: value"
  // clang-format off
  const Case cases[] = {
      {"the right length", range("Content-Length: 5\r\n\r\n"), kOk, 206, 5, "56789"},
      {"no length", range("\r\n"), kOk, 206, -1, "56789XXXXX"},
      // A CR before the value: no length, and no transfer.
      {"a CR before the value, then LF", range("Content-Length:\r1\n\r\n"), kInvalidLength, 206, -1, ""},
      {"a CR before the right length", range("Content-Length:\r5\r\n\r\n"), kInvalidLength, 206, -1, ""},
      {"a blank and a CR before the value", range("Content-Length: \r5\r\n\r\n"), kInvalidLength, 206, -1, ""},
      {"a CR and a blank before the value", range("Content-Length:\r 5\r\n\r\n"), kInvalidLength, 206, -1, ""},
      {"a sign before the value", range("Content-Length: -0\r\n\r\n"), kInvalidLength, 206, -1, ""},
      {"no value", range("Content-Length: \r\n\r\n"), kInvalidLength, 206, -1, ""},
      // After the digits, anything ends the number.
      {"a CR after the digits", range("Content-Length: 1\r\r\n\r\n"), kOk, 206, 1, "5"},
      {"a CR within the digits", range("Content-Length: 1\r2\r\n\r\n"), kOk, 206, 1, "5"},
      {"a CR after the right digits", range("Content-Length: 5\r0\r\n\r\n"), kOk, 206, 5, "56789"},
      {"letters after the digits", range("Content-Length: 1x\r\n\r\n"), kOk, 206, 1, "5"},
      {"a plus sign", range("Content-Length: +5\r\n\r\n"), kOk, 206, 5, "56789"},
      {"a length past 63 bits", range("Content-Length: 99999999999999999999\r\n\r\n"), kOk, 206, -1,
       "56789XXXXX"},
      // Lines end at LF only: a CR alone ends no line, and the field that
      // seems to follow it is part of the value.
      {"a CR as a line end", range("Content-Length: 1\rX-Note: y\r\n\r\n"), kOk, 206, 1, "5"},
      // A line that starts with a CR ends the header, whatever follows the
      // CR; the body starts after its LF.
      {"a field after a CR", range("Content-Length: 5\r\n\rX-Note: y\r\n\r\n"), kOk, 206, 5, "\r\n567"},
      {"two CRs as the blank line", range("Content-Length: 5\r\n\r\r\n"), kOk, 206, 5, "56789"},
      // A line of blanks ends nothing.
      {"a line of blanks", range(" \r\nContent-Length: 1\r\n\r\n"), kOk, 206, 1, "5"},
      // The first line is the status line, and no other.
      {"a status line within the header",
       "HTTP/1.1 200 OK\r\nHTTP/1.1 206 Partial: x\r\nContent-Range: bytes 5-9/10\r\nContent-Length: 5\r\n\r\n",
       kOk, 200, 5, "56789"},
  };
  // clang-format on
  // Case i answers the path "/i".
  RawServer server([&](const std::string& request) {
    const std::size_t slash = request.find('/');
    const std::size_t index =
        slash == std::string::npos ? std::size(cases) : std::strtoul(request.c_str() + slash + 1, nullptr, 10);
    return RawServer::Reply{index < std::size(cases) ? cases[index].header + std::string(kSentBody) : ""};
  });
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Delivery delivery = Fetch(server.Url("/" + std::to_string(i)));
    EXPECT_EQ(delivery.result, c.result) << c.what << ": " << curl_easy_strerror(delivery.result);
    EXPECT_EQ(delivery.status, c.status) << c.what;
    EXPECT_EQ(delivery.length, c.length) << c.what;
    EXPECT_EQ(delivery.body, c.body) << c.what;

    // The check, fed the lines as sent (as the fuzz target feeds them) or as
    // libcurl handed them over (as a connection is fed), passes the answer
    // only when libcurl delivers the range from its first byte on and stops
    // at its end or later, where the connection stops by itself.
    for (const std::vector<std::string>& lines : {HeaderLines(c.header), delivery.lines}) {
      if (Judged(lines) != download::Verdict::kOk) continue;
      EXPECT_EQ(delivery.result, CURLE_OK) << c.what;
      EXPECT_EQ(delivery.status, 206) << c.what;
      EXPECT_TRUE(delivery.length == -1 || delivery.length == kTotal - kFrom) << c.what;
      EXPECT_EQ(delivery.body.substr(0, kRangeBytes.size()), kRangeBytes) << c.what;
    }
  }
}
