// A small raw HTTP/1.1 server on 127.0.0.1 for tests, with faults on demand.
//
//   LoopbackServer server(body);              // listens on a free port at once
//   server.SetBehaviourFor(3, {LoopbackServer::Fault::kResetAfter, 1000});
//   std::string url = server.Url("/media/song.mp3");
//   ... download url ...
//   for (const auto& r : server.Requests()) r.Header("Range"), r.RangeStart() ...
//
// Every path serves the same byte buffer: 200 with Content-Length for the
// whole file, 206 with Content-Range for "Range: bytes=S-" or "bytes=S-E",
// 416 for a range past the end. Connections are kept alive between answers
// that were sent whole. Each request is recorded (raw text, request line,
// headers, arrival time) in arrival order, before it is answered. A limit on
// the answers given at once makes the server refuse the requests beyond it
// with 503, as one does that serves a few connections per address.
//
// A behaviour chooses how one request is answered: for the request with a
// given index (0-based, in arrival order), else for the first requests of a
// range that starts at a given byte, else for the requests from
// ServeThenFail's count on, else the default one. Answers can be held back,
// and a body paused part-way, until the test lets them go, so that a client
// is known to wait at a step of the test's choosing. All waits are short
// polls, so the destructor stops the server and its connections by itself.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

class LoopbackServer {
 public:
  enum class Fault {
    kNone,               // ranges answered with 206, the whole file with 200
    kIgnoreRange,        // every request answered with 200 and the whole file
    kWrongContentRange,  // a range answered with 206 but the bytes (and Content-Range) from 0 on
    kResetAfter,         // the right header and `bytes` bytes of the body, then a reset (RST)
    kStallAfter,         // the right header and `bytes` bytes of the body, then silence
    kPauseAfter,         // the right header and `bytes` bytes of the body, the rest after ReleaseAnswers()
    kNoContentLength,    // 200 without Content-Length; the body ends with the connection
    kNotFound,           // 404 with a short body
    kCloseAtOnce,        // the connection closed without an answer
    kCrLineInHeader,     // the right answer with a line "\rX-Note: y" after its Content-Length
    // A range answered with 200 and the whole file, whose header holds, after
    // its Content-Length, a further status line (with a colon, which makes it
    // a field line to libcurl) and a Content-Range that read as the 206 asked
    // for.
    kSecondStatusLine,
  };
  struct Behaviour {
    Fault fault = Fault::kNone;
    std::size_t bytes = 0;           // for kResetAfter, kStallAfter and kPauseAfter
    std::size_t bytesPerSecond = 0;  // pace of the body, 0 for as fast as possible
  };
  struct Request {
    std::string raw;          // request line and headers, CRLFs included
    std::string requestLine;  // e.g. "GET /a%20b.mp3 HTTP/1.1"
    std::string target;       // e.g. "/a%20b.mp3"
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::steady_clock::time_point arrived;
    bool refused = false;  // answered 503 for the limit on answers at once
    // The first header of that name (letter case ignored).
    std::optional<std::string> Header(std::string_view name) const;
    // S of "Range: bytes=S-..."; empty without a Range header.
    std::optional<int64_t> RangeStart() const;
  };

  explicit LoopbackServer(std::string body = {});
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t Port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by `path`.
  std::string Url(std::string_view path = "/file.bin") const;

  void SetBody(std::string body);
  // Header lines added to every answer, each ending in CRLF.
  void SetExtraHeaders(std::string lines);
  void SetBehaviour(Behaviour behaviour);
  void SetBehaviourFor(int index, Behaviour behaviour);
  // The first `times` requests with "Range: bytes=START-..." get `behaviour`.
  void SetBehaviourForRange(int64_t start, Behaviour behaviour, int times);
  // Requests from the `count`-th on (0-based) get `fault`.
  void ServeThenFail(int count, Fault fault = Fault::kNotFound);
  // A request that comes while `count` others are answered (held or paused
  // ones too) is refused at once with 503 and gets no behaviour.
  void LimitAnswersAtOnce(int count);
  // The requests that arrive from now on, but for the next `answeredFirst`,
  // are recorded at once and answered only after ReleaseAnswers().
  void HoldAnswers(int answeredFirst = 0);
  // Lets the held answers go, and the paused bodies of requests that had
  // arrived by now, whether or not they have reached their pause yet.
  void ReleaseAnswers();

  std::vector<Request> Requests() const;

 private:
  void AcceptLoop();
  void Serve(int fd);
  // `releases` is the count of ReleaseAnswers() calls when the request came.
  bool Answer(int fd, const Request& request, const Behaviour& behaviour, std::size_t releases);
  bool SendAll(int fd, std::string_view data, std::size_t bytesPerSecond);
  Behaviour BehaviourFor(int index, const Request& request);

  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::string body_;
  std::string extraHeaders_;
  Behaviour default_;
  std::map<int, Behaviour> perRequest_;
  std::map<int64_t, std::pair<Behaviour, int>> perRange_;
  std::optional<std::pair<int, Fault>> failFrom_;
  std::optional<int> answersAtOnce_;
  int answering_ = 0;
  std::optional<std::size_t> holdFrom_;  // index of the first request held
  std::size_t releases_ = 0;             // ReleaseAnswers() calls so far
  std::condition_variable released_;
  std::vector<Request> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};
