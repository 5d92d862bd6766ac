/*
 * Runs a minimal loopback server on one thread, one connection at a time: it reads a request head,
 * records it, asks the handler for reply bytes, sends them and closes, or first stays silent until
 * the client leaves or the server stops. Helpers build a well-formed answer, find a port with no
 * listener, and make a port whose accept queue is full.
 */
#include "tests/support/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace {

// A zeroed address leaves port 0, so the kernel picks one; `port` receives it, and the socket is
// closed before any throw.
int ListenOnLoopback(int& port, int backlog = 16) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    throw std::runtime_error("listen");
  }
  port = ntohs(address.sin_port);
  return fd;
}

// Waits up to `ms` for `fd` to become readable.
bool Readable(int fd, int ms) {
  pollfd entry{fd, POLLIN, 0};
  return poll(&entry, 1, ms) > 0;
}

}  // namespace

RawServer::RawServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = ListenOnLoopback(port_);
  // Started after the listener is ready, so Serve never sees an unset socket.
  thread_ = std::thread([this] { Serve(); });
}

// Serve checks stopping_ every 50 ms, silent waits included, so the join ends.
RawServer::~RawServer() {
  stopping_ = true;
  thread_.join();
  close(listener_);
}

std::string RawServer::Url(std::string_view rest) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(rest);
}

std::vector<std::string> RawServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Connections are served in turn: while one is answered, others wait in the listen queue.
// Connections() counts each accept.
void RawServer::Serve() {
  while (!stopping_) {
    if (!Readable(listener_, 50)) continue;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++connections_;
    Answer(client);
    close(client);
  }
}

// On a timeout or early close the partial head, even an empty one, is still recorded and passed to
// the handler; bytes after the blank line from the same recv stay in it.
void RawServer::Answer(int client) {
  // Read the head; give up on a client that sends none within a few seconds.
  std::string head;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (head.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    if (!Readable(client, 50)) continue;
    char buffer[4096];
    const ssize_t got = recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    head.append(buffer, static_cast<std::size_t>(got));
  }
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(head);
  }
  const Reply reply = handler_(head);
  std::string_view rest = reply.bytes;
  while (!rest.empty()) {
    const ssize_t sent = send(client, rest.data(), rest.size(), MSG_NOSIGNAL);
    // A failed send drops the rest of the reply and the silent wait.
    if (sent <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  if (!reply.silent) return;
  // Stay silent until the client gives up or the server stops.
  while (!stopping_) {
    if (!Readable(client, 50)) continue;
    char buffer[256];
    if (recv(client, buffer, sizeof buffer, 0) <= 0) return;
  }
}

// HttpAnswer("200 OK", "abc") gives "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nabc";
// extraHeaders must end each line in CRLF.
std::string HttpAnswer(std::string_view status, std::string_view body, std::string_view extraHeaders) {
  std::string answer = "HTTP/1.0 " + std::string(status) + "\r\n";
  answer += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  answer += extraHeaders;
  answer += "\r\n";
  answer += body;
  return answer;
}

// The port was free when bound; once closed, connections to it are refused.
int ClosedPort() {
  int port = 0;
  const int fd = ListenOnLoopback(port);
  close(fd);
  return port;
}

FullBacklog::FullBacklog() {
  // A queue of length 0 still takes one connection: the filler's.
  listener_ = ListenOnLoopback(port_, 0);
  // The filler's connect completes into the queue of length 0 and is never accepted, so later
  // attempts find the queue full.
  filler_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port_));
  if (filler_ < 0 || connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (filler_ >= 0) close(filler_);
    close(listener_);
    throw std::runtime_error("connect");
  }
}

FullBacklog::~FullBacklog() {
  close(filler_);
  close(listener_);
}
