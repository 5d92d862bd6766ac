#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/allocation.h"
#include "platform/http_reader.h"
#include "platform/text.h"
#include "tests/support/raw_server.h"

namespace {

// Every request of these tests goes to 127.0.0.1: keep any proxy that the
// environment names out of the way.
const bool kNoProxy = [] {
  // Set with overwrite at static initialization, so they are already in place before any test
  // runs; "*" matches every host, so libcurl sends nothing through a proxy.
  setenv("no_proxy", "*", 1);
  setenv("NO_PROXY", "*", 1);
  return true;
}();

// Short time-outs so that a test of a silent server ends quickly.
HttpReadOptions Quick() {
  HttpReadOptions options;
  // A silent server costs about one stall of a second; the longer connect limit covers a slow
  // loopback start.
  options.connectTimeoutMs = 5000;
  options.stallTimeoutMs = 1000;
  return options;
}

// The request line of a recorded request head.
std::string RequestLine(const std::string& head) { return head.substr(0, head.find("\r\n")); }

// The request target, query included: "GET /a?b HTTP/1.0" gives start 4 and the next space at 8,
// so "/a?b".
std::string Path(const std::string& head) {
  const std::string line = RequestLine(head);
  const std::size_t start = line.find(' ') + 1;
  return line.substr(start, line.find(' ', start) - start);
}

std::string LongBody(std::size_t length) {
  std::string body;
  body.reserve(length);
  for (std::size_t i = 0; body.size() < length; ++i) body += "line " + std::to_string(i) + "\n";
  body.resize(length);
  return body;
}

using Seconds = std::chrono::duration<double>;

}  // namespace

// Each address lacks an http scheme or a host, or carries a zero byte (the last is built with
// length 10 to keep it); zero connections proves none was even tried.
TEST(HttpReadFile, SendsNothingForAnAddressThatIsNotAnAbsoluteHttpAddress) {
  RawServer server([](const std::string&) { return RawServer::Reply{HttpAnswer("200 OK", "page")}; });
  const std::string hostPort = "127.0.0.1:" + std::to_string(server.port());
  const Text addresses[] = {
      std::nullopt,
      std::string(),
      std::string(" \t\r\n"),
      hostPort + "/page",
      "//" + hostPort + "/page",
      "ftp://" + hostPort + "/page",
      "file:///etc/hostname",
      "mailto:someone@" + hostPort,
      std::string("http:///page"),
      "http://:" + std::to_string(server.port()) + "/page",
      "http://" + hostPort + std::string("/page\0tail", 10),
  };
  for (const Text& address : addresses) {
    EXPECT_EQ(HttpReadFile(address, Quick()), Bytes()) << testing::PrintToString(address);
  }
  EXPECT_EQ(server.Connections(), 0);
  // The same server answers a proper address.
  EXPECT_EQ(HttpReadFile(server.Url("/page"), Quick()), "page");
}

TEST(HttpReadFile, SendsOneHttp10GetWithTheToolsHeadersOnly) {
  RawServer server([](const std::string&) { return RawServer::Reply{HttpAnswer("200 OK", "page")}; });
  // The query is sent byte for byte, "%20" included, not decoded or re-encoded.
  EXPECT_EQ(HttpReadFile(server.Url("/share/page?id=7&s=a%20b"), Quick()), "page");
  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0],
            "GET /share/page?id=7&s=a%20b HTTP/1.0\r\n"
            "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
            "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)\r\n"
            "Accept: */*\r\n"
            "\r\n");
}

// The fragment goes from the first '#', even past a later '?'; an empty path becomes "/",
// surrounding whitespace is trimmed and the scheme matches in any case.
TEST(HttpReadFile, RequestsThePathAndQueryOfTheTrimmedAddress) {
  RawServer server([](const std::string&) { return RawServer::Reply{HttpAnswer("200 OK", "page")}; });
  struct Case {
    std::string address;
    std::string target;
  } cases[] = {
      {server.Url("/page#fragment"), "/page"},
      {server.Url("/page?q=1#frag?x=2"), "/page?q=1"},
      {server.Url("/page#"), "/page"},
      {server.Url(""), "/"},
      {"  " + server.Url("/trimmed") + " \t\r\n", "/trimmed"},
      {"HTTP://127.0.0.1:" + std::to_string(server.port()) + "/upper", "/upper"},
  };
  for (const Case& c : cases) EXPECT_EQ(HttpReadFile(c.address, Quick()), "page") << c.address;
  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(RequestLine(requests[i]), "GET " + cases[i].target + " HTTP/1.0") << cases[i].address;
  }
}

// The text column follows ToText: it ends at the first zero byte and is nullopt when nothing
// precedes it, so "ab\0de" gives "ab". "/long-unsized" has no Content-Length and is read to the
// close; "/cut-short" promises 1000 bytes but sends 10, which are kept.
TEST(HttpReadFile, ReturnsTheBodyAsItCameWhateverTheStatus) {
  const std::string longBody = LongBody(300000);
  struct Case {
    std::string path;
    std::string answer;
    Bytes bytes;
    Text text;  // the bytes as text
  } cases[] = {
      {"/missing", HttpAnswer("404 Not Found", "<html>no such page</html>"), "<html>no such page</html>",
       std::string("<html>no such page</html>")},
      {"/broken", HttpAnswer("500 Internal Server Error", "oops"), "oops", std::string("oops")},
      {"/empty", HttpAnswer("200 OK", ""), "", std::nullopt},
      {"/zero-first", HttpAnswer("200 OK", std::string("\0abc", 4)), Bytes("\0abc", 4), std::nullopt},
      {"/zero-third", HttpAnswer("200 OK", std::string("ab\0de", 5)), Bytes("ab\0de", 5), std::string("ab")},
      {"/long", HttpAnswer("200 OK", longBody), longBody, longBody},
      {"/long-unsized", "HTTP/1.0 200 OK\r\n\r\n" + longBody, longBody, longBody},
      {"/cut-short", "HTTP/1.0 200 OK\r\nContent-Length: 1000\r\n\r\nfirst part", "first part",
       std::string("first part")},
  };
  RawServer server([&](const std::string& head) {
    for (const Case& c : cases) {
      if (Path(head) == c.path) return RawServer::Reply{c.answer};
    }
    return RawServer::Reply{HttpAnswer("404 Not Found", "")};
  });
  for (const Case& c : cases) {
    const Bytes bytes = HttpReadFile(server.Url(c.path), Quick());
    EXPECT_EQ(bytes.size(), c.bytes.size()) << c.path;
    EXPECT_TRUE(bytes == c.bytes) << c.path;
    EXPECT_EQ(ToText(bytes), c.text) << c.path;
  }
}

// Memory that refuses, on the test's thread only, any block of a mebibyte
// or more: a page that big does not fit.
thread_local bool refuseLargeBlocks = false;
// The flag is thread_local, so the server's thread still allocates freely while the reader's is
// refused.
void* RefusingLargeBlocks(std::size_t size, std::size_t alignment) {
  if (refuseLargeBlocks && size >= (1u << 20)) return nullptr;
  return SystemAllocation(size, alignment);
}

TEST(HttpReadFile, APageThatDoesNotFitInMemoryGivesTheBytesThatDid) {
#if defined(__SANITIZE_THREAD__)
  // There the sanitizer's allocator bypasses the source, so no block would ever be refused.
  GTEST_SKIP() << "a ThreadSanitizer build keeps the sanitizer's operator new";
#endif
  const std::string body = LongBody(4 << 20);
  RawServer server([&](const std::string& head) {
    return RawServer::Reply{Path(head) == "/sized" ? HttpAnswer("200 OK", body) : "HTTP/1.0 200 OK\r\n\r\n" + body};
  });
  // The previous source is returned and put back after the loop; the last request then reads all 4
  // MiB again, showing the refusal did not outlast the swap.
  const AllocationSource system = SetAllocationSource(RefusingLargeBlocks);
  for (const char* path : {"/sized", "/unsized"}) {
    SCOPED_TRACE(path);
    refuseLargeBlocks = true;
    // The reader's own time-outs: the server never stalls, but it may fall
    // behind on a busy machine.
    const Bytes bytes = HttpReadFile(server.Url(path), HttpReadOptions());
    refuseLargeBlocks = false;
    // All that fits: within the last block, at most what libcurl hands over
    // at once, of the largest room that the memory gives.
    EXPECT_GT(bytes.size(), (1u << 20) - 102400 - 2);
    // With 1 MiB being 1048576, the bytes kept lie between 946175 and 1048575: the largest block
    // that fits, less at most one hand-over.
    EXPECT_LT(bytes.size(), 1u << 20);
    EXPECT_TRUE(body.starts_with(bytes));
  }
  SetAllocationSource(system);
  EXPECT_TRUE(HttpReadFile(server.Url("/sized"), Quick()) == body) << "nothing is left of the refusal";
}

// "/half" promises 100 bytes, sends 10 and holds the connection open, so the stall limit ends the
// read with those 10; "/mute" never answers and gives nothing. Thirty seconds lies far above the
// two one-second stalls.
TEST(HttpReadFile, GivesUpOnASilentServerKeepingWhatArrived) {
  RawServer server([](const std::string& head) {
    if (Path(head) == "/half") {
      return RawServer::Reply{"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nfirst part", true};
    }
    return RawServer::Reply{"", true};  // accepts, then never answers
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HttpReadFile(server.Url("/half"), Quick()), "first part");
  EXPECT_EQ(HttpReadFile(server.Url("/mute"), Quick()), Bytes());
  EXPECT_LT(Seconds(std::chrono::steady_clock::now() - start).count(), 30.0);
}

// A connection refused by the host ends the read at once with no bytes.
TEST(HttpReadFile, GivesNothingWhenTheConnectionIsRefused) {
  EXPECT_EQ(HttpReadFile("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/page", Quick()), Bytes());
}

// The chain runs /start, a relative Location, to /next, an absolute one with a fragment, to
// /final; the fragment is not sent and no Referer is added.
TEST(HttpReadFile, FollowsRedirectsBetweenHttpAddressesOnly) {
  RawServer elsewhere([](const std::string&) { return RawServer::Reply{HttpAnswer("200 OK", "elsewhere")}; });
  const std::string ftp = "ftp://127.0.0.1:" + std::to_string(elsewhere.port()) + "/file";
  std::string self;
  RawServer server([&](const std::string& head) {
    const std::string path = Path(head);
    if (path == "/start") return RawServer::Reply{HttpAnswer("302 Found", "moved", "Location: /next\r\n")};
    if (path == "/next") {
      return RawServer::Reply{HttpAnswer("301 Moved Permanently", "moved", "Location: " + self + "/final#top\r\n")};
    }
    if (path == "/final") return RawServer::Reply{HttpAnswer("200 OK", "landed")};
    if (path == "/to-ftp") return RawServer::Reply{HttpAnswer("302 Found", "moved", "Location: " + ftp + "\r\n")};
    return RawServer::Reply{HttpAnswer("302 Found", "again", "Location: /loop\r\n")};
  });
  // Set once the server exists, because Url needs its port; the handler reads it by reference only
  // when a request arrives.
  self = server.Url("");

  EXPECT_EQ(HttpReadFile(server.Url("/start"), Quick()), "landed");
  std::vector<std::string> paths;
  for (const std::string& head : server.Requests()) paths.push_back(RequestLine(head));
  EXPECT_EQ(paths, (std::vector<std::string>{"GET /start HTTP/1.0", "GET /next HTTP/1.0", "GET /final HTTP/1.0"}));
  for (const std::string& head : server.Requests()) EXPECT_EQ(head.find("Referer"), std::string::npos);

  // A redirect to another scheme is not followed.
  EXPECT_EQ(HttpReadFile(server.Url("/to-ftp"), Quick()), Bytes());
  EXPECT_EQ(elsewhere.Connections(), 0);

  // A loop of redirects ends after a bounded number of requests.
  const int before = server.Connections();
  EXPECT_EQ(HttpReadFile(server.Url("/loop"), Quick()), Bytes());
  // Every other path redirects to /loop, so at most eleven connections means the first request
  // plus no more than ten followed redirects.
  EXPECT_LE(server.Connections() - before, 11);
}

// The listener's accept queue is full, so the connection never completes; with a stall limit of a
// minute, only the one-second connect limit can end it within thirty seconds.
TEST(HttpReadFile, GivesUpOnAConnectionThatIsNeverAccepted) {
  FullBacklog host;
  HttpReadOptions options;
  options.connectTimeoutMs = 1000;
  options.stallTimeoutMs = 60000;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HttpReadFile("http://127.0.0.1:" + std::to_string(host.port()) + "/page", options), Bytes());
  EXPECT_LT(Seconds(std::chrono::steady_clock::now() - start).count(), 30.0);
}
