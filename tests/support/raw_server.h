// A loopback HTTP server of a few lines that keeps every request exactly as
// it arrived and answers with bytes the test writes itself: right or wrong
// lengths, zero bytes, a connection that closes early or goes silent.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

class RawServer {
 public:
  struct Reply {
    std::string bytes;   // sent as they are
    bool silent = false;  // then keep the connection open, sending nothing
  };
  // Called with the request's head (up to and including the blank line).
  using Handler = std::function<Reply(const std::string& request)>;

  explicit RawServer(Handler handler);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `rest`.
  std::string Url(std::string_view rest) const;
  // The heads of the requests received so far, in order.
  std::vector<std::string> Requests() const;
  int Connections() const { return connections_; }

 private:
  void Serve();
  void Answer(int client);

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A complete answer with a Content-Length that fits the body.
std::string HttpAnswer(std::string_view status, std::string_view body, std::string_view extraHeaders = {});
// A port on 127.0.0.1 that nothing listens on.
int ClosedPort();

// A port on 127.0.0.1 whose listener never accepts and whose queue is full,
// so that a further connection attempt hangs until the client gives up.
class FullBacklog {
 public:
  FullBacklog();
  ~FullBacklog();
  FullBacklog(const FullBacklog&) = delete;
  FullBacklog& operator=(const FullBacklog&) = delete;
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  int port_ = 0;
};
