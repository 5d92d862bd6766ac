#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <stdexcept>

namespace {

// Every poll, sleep and condition wait is bounded by this, so each thread sees stop_ within about
// 50 ms.
constexpr int kPollMs = 50;
// Once unparsed bytes exceed this with no blank line yet, Serve stops reading and closes the
// connection.
constexpr std::size_t kMaxRequestBytes = 64 * 1024;
// connections_ only grows until destruction, so this caps the threads ever started; later accepts
// are closed at once.
constexpr std::size_t kMaxConnections = 256;

// tolower gets unsigned char values because a negative char other than EOF is undefined input for
// it.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Also drops a trailing CR, so a header line ending in a stray "\r" keeps no part of it.
std::string Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return std::string(text);
}

// `raw` is a full head ending in CRLFCRLF; lines without a colon, including the empty ones at its
// end, are skipped.
LoopbackServer::Request Parse(std::string raw) {
  LoopbackServer::Request request;
  request.raw = std::move(raw);
  // The views point into request.raw after the move, so they read the stored copy.
  std::string_view rest = request.raw;
  std::size_t eol = rest.find("\r\n");
  request.requestLine = std::string(rest.substr(0, eol));
  const std::size_t s1 = request.requestLine.find(' ');
  const std::size_t s2 = request.requestLine.rfind(' ');
  // Target lies between the first and last space: "GET /a b HTTP/1.1" gives "/a b"; with one space
  // it stays empty.
  if (s1 != std::string::npos && s2 > s1) request.target = request.requestLine.substr(s1 + 1, s2 - s1 - 1);
  rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
  while (!rest.empty()) {
    eol = rest.find("\r\n");
    const std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) request.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
  }
  return request;
}

// "bytes=S-" or "bytes=S-E" within a body of `size` bytes, as [first, last].
std::optional<std::pair<std::size_t, std::size_t>> ParseRange(const std::string& value, std::size_t size, bool* bad) {
  *bad = false;
  // Any other unit, or no "bytes=", marks the range bad, which Answer turns into 416.
  if (value.rfind("bytes=", 0) != 0) {
    *bad = true;
    return std::nullopt;
  }
  const std::string rangeText = value.substr(6);
  const std::size_t dash = rangeText.find('-');
  try {
    // A leading dash ("bytes=-500", the suffix form) is rejected, as is text with no dash.
    if (dash == std::string::npos || dash == 0) throw std::invalid_argument("range");
    const std::size_t first = std::stoull(rangeText.substr(0, dash));
    // For a 10-byte body, "bytes=3-" gives last 9 and "bytes=3-20" gives 20, clamped below to 9;
    // non-digits make stoull throw.
    std::size_t last = dash + 1 < rangeText.size() ? std::stoull(rangeText.substr(dash + 1)) : size - 1;
    // "bytes=5-3" or a start at or past the end fails; with an empty body every range fails here,
    // before size - 1 is used.
    if (first >= size || last < first) throw std::out_of_range("range");
    last = std::min(last, size - 1);
    return std::make_pair(first, last);
  } catch (const std::exception&) {
    *bad = true;
    return std::nullopt;
  }
}

}  // namespace

// Linear scan, so with repeated headers the first one wins.
std::optional<std::string> LoopbackServer::Request::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsNoCase(key, name)) return value;
  }
  return std::nullopt;
}

// stoll stops at the dash, so "bytes=100-199" gives 100; "bytes=-5" gives -5 and text without
// digits gives empty.
std::optional<int64_t> LoopbackServer::Request::RangeStart() const {
  const std::optional<std::string> range = Header("Range");
  if (!range || range->rfind("bytes=", 0) != 0) return std::nullopt;
  try {
    return std::stoll(range->substr(6));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Port 0 lets the kernel choose; getsockname then reads the chosen port into port_.
LoopbackServer::LoopbackServer(std::string body) : body_(std::move(body)) {
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("socket");
  const int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  // On failure the socket is closed and the constructor throws before any thread exists.
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listenFd_, 64) != 0) {
    close(listenFd_);
    throw std::runtime_error("bind");
  }
  socklen_t length = sizeof address;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, once listenFd_ and port_ are set, since AcceptLoop reads them.
  acceptor_ = std::thread(&LoopbackServer::AcceptLoop, this);
}

// stop_ first, so every loop ends within a poll slice; the acceptor is joined before connections_
// so the vector no longer grows while joined. Each Serve closes its own socket.
LoopbackServer::~LoopbackServer() {
  stop_ = true;
  acceptor_.join();
  for (std::thread& connection : connections_) connection.join();
  close(listenFd_);
}

std::string LoopbackServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// The setters take the lock; an answer that has already copied body_ and extraHeaders_ keeps the
// old values.
void LoopbackServer::SetBody(std::string body) {
  std::lock_guard<std::mutex> lock(mutex_);
  body_ = std::move(body);
}

void LoopbackServer::SetExtraHeaders(std::string lines) {
  std::lock_guard<std::mutex> lock(mutex_);
  extraHeaders_ = std::move(lines);
}

void LoopbackServer::SetBehaviour(Behaviour behaviour) {
  std::lock_guard<std::mutex> lock(mutex_);
  default_ = behaviour;
}

void LoopbackServer::SetBehaviourFor(int index, Behaviour behaviour) {
  std::lock_guard<std::mutex> lock(mutex_);
  perRequest_[index] = behaviour;
}

// Replaces any earlier entry for that start; BehaviourFor counts `times` down per use.
void LoopbackServer::SetBehaviourForRange(int64_t start, Behaviour behaviour, int times) {
  std::lock_guard<std::mutex> lock(mutex_);
  perRange_[start] = std::make_pair(behaviour, times);
}

void LoopbackServer::ServeThenFail(int count, Fault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  failFrom_ = std::make_pair(count, fault);
}

void LoopbackServer::LimitAnswersAtOnce(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  answersAtOnce_ = count;
}

void LoopbackServer::HoldAnswers(int answeredFirst) {
  std::lock_guard<std::mutex> lock(mutex_);
  // holdFrom_ is an absolute request index: with 3 requests recorded and answeredFirst 2 it is 5,
  // so indices 3 and 4 are answered and 5 on wait. Negative counts act as 0.
  holdFrom_ = requests_.size() + static_cast<std::size_t>(std::max(answeredFirst, 0));
}

void LoopbackServer::ReleaseAnswers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    holdFrom_.reset();
    // The counter outlives the hold, so a paused body whose snapshot predates this call is
    // released even if HoldAnswers is called again.
    ++releases_;
  }
  released_.notify_all();
}

// Returns a copy taken under the lock, safe to read while connections keep recording.
std::vector<LoopbackServer::Request> LoopbackServer::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Called by Serve with mutex_ held. An index entry takes precedence and uses up no range count; a
// range entry applies only while its count is above zero.
LoopbackServer::Behaviour LoopbackServer::BehaviourFor(int index, const Request& request) {
  const auto it = perRequest_.find(index);
  if (it != perRequest_.end()) return it->second;
  if (const auto start = request.RangeStart()) {
    const auto range = perRange_.find(*start);
    if (range != perRange_.end() && range->second.second > 0) {
      --range->second.second;
      return range->second.first;
    }
  }
  // A ServeThenFail fault comes with bytes and pace 0.
  if (failFrom_ && index >= failFrom_->first) return Behaviour{failFrom_->second, 0, 0};
  return default_;
}

void LoopbackServer::AcceptLoop() {
  while (!stop_) {
    pollfd p{listenFd_, POLLIN, 0};
    // Timeouts and poll errors just loop back to check stop_.
    if (poll(&p, 1, kPollMs) <= 0) continue;
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (connections_.size() >= kMaxConnections) {
      close(fd);
      continue;
    }
    connections_.emplace_back(&LoopbackServer::Serve, this, fd);
  }
}

// One thread per connection, serving requests one after another while the connection stays open.
// Request bodies are not read: bytes after a blank line start the next head in `pending`.
void LoopbackServer::Serve(int fd) {
  std::string pending;
  char buffer[4096];
  bool open = true;
  while (open && !stop_) {
    const std::size_t end = pending.find("\r\n\r\n");
    if (end == std::string::npos) {
      if (pending.size() > kMaxRequestBytes) break;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, kPollMs) <= 0) continue;
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      // Zero means the peer closed; negative means an error; both end the connection.
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    // end + 4 takes the blank line too, so raw ends in CRLFCRLF.
    Request request = Parse(pending.substr(0, end + 4));
    pending.erase(0, end + 4);
    Behaviour behaviour;
    std::size_t releases = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Indices follow recording order under the lock; refused requests are recorded too, so they
      // take an index that SetBehaviourFor counts.
      const std::size_t index = requests_.size();
      request.arrived = std::chrono::steady_clock::now();
      // answering_ counts requests given a behaviour whose Answer has not returned, held and
      // paused ones included.
      request.refused = answersAtOnce_ && answering_ >= *answersAtOnce_;
      if (!request.refused) {
        behaviour = BehaviourFor(static_cast<int>(index), request);
        ++answering_;
      }
      // Recorded before any hold, so Requests() already lists a held request.
      requests_.push_back(request);
      // Snapshot taken before the hold: the ReleaseAnswers that ends a hold also changes
      // releases_, so a kPauseAfter body of that request does not stop again.
      releases = releases_;
      while (!request.refused && holdFrom_ && index >= *holdFrom_ && !stop_) {
        released_.wait_for(lock, std::chrono::milliseconds(kPollMs));
      }
    }
    // A refused request keeps the connection open when the 503 was sent whole.
    if (request.refused) {
      open = SendAll(fd, "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\n\r\nbusy", 0);
    } else {
      open = Answer(fd, request, behaviour, releases);
      std::lock_guard<std::mutex> lock(mutex_);
      // Decremented only after the whole answer, so paused and stalled answers count against the
      // limit.
      --answering_;
    }
    // A "Connection: close" request ends the loop after its answer, whatever was sent.
    const std::optional<std::string> connection = request.Header("Connection");
    if (connection && EqualsNoCase(*connection, "close")) open = false;
  }
  close(fd);
}

// Body and extra headers are copied under the lock and sent outside it, so a slow or paced send
// blocks no other connection. Returns false when the connection must close.
bool LoopbackServer::Answer(int fd, const Request& request, const Behaviour& behaviour, std::size_t releases) {
  std::string body;
  std::string extra;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    body = body_;
    extra = extraHeaders_;
  }
  const Fault fault = behaviour.fault;
  // extra goes after Content-Length, so this bare-CR line lands there.
  if (fault == Fault::kCrLineInHeader) extra += "\rX-Note: y\r\n";
  if (fault == Fault::kCloseAtOnce) return false;
  if (fault == Fault::kNotFound) {
    return SendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", 0);
  }
  if (fault == Fault::kNoContentLength) {
    // Returns false in any case: closing the connection is what ends this body.
    SendAll(fd, "HTTP/1.1 200 OK\r\nConnection: close\r\n" + extra + "\r\n" + body, behaviour.bytesPerSecond);
    return false;
  }

  std::string head;
  std::string_view content = body;
  const std::optional<std::string> rangeHeader = request.Header("Range");
  // Only with a Range header; without one this fault gives a plain 200. Body of 10 bytes,
  // "bytes=4-": status 200, Content-Length 10, then the line "HTTP/1.1 206 Partial: content" and
  // "Content-Range: bytes 4-9/10". A bad range adds neither.
  if (rangeHeader && fault == Fault::kSecondStatusLine) {
    bool bad = false;
    if (const auto range = ParseRange(*rangeHeader, body.size(), &bad)) {
      extra = "HTTP/1.1 206 Partial: content\r\nContent-Range: bytes " + std::to_string(range->first) + "-" +
              std::to_string(range->second) + "/" + std::to_string(body.size()) + "\r\n" + extra;
    }
    head = "HTTP/1.1 200 OK\r\n";
  } else if (rangeHeader && fault != Fault::kIgnoreRange) {
    bool bad = false;
    const auto range = ParseRange(*rangeHeader, body.size(), &bad);
    if (!range) {
      const std::string text = "range not satisfiable";
      return SendAll(fd,
                     "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */" + std::to_string(body.size()) +
                         "\r\nContent-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text,
                     0);
    }
    std::size_t first = range->first;
    const std::size_t last = range->second;
    // Body of 10 bytes, "bytes=4-7": sends bytes 0 to 7 (8 bytes) with Content-Range "bytes
    // 0-7/10".
    if (fault == Fault::kWrongContentRange) first = 0;
    content = std::string_view(body).substr(first, last - first + 1);
    head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) +
           "/" + std::to_string(body.size()) + "\r\n";
  } else {
    head = "HTTP/1.1 200 OK\r\n";
  }
  head += "Content-Length: " + std::to_string(content.size()) + "\r\n" + extra + "\r\n";
  // The head is sent unpaced; only the body follows bytesPerSecond.
  if (!SendAll(fd, head, 0)) return false;

  if (fault == Fault::kPauseAfter) {
    const std::size_t first = std::min(behaviour.bytes, content.size());
    // A 5000-byte content with bytes 1000 sends 1000 now and the other 4000 once releases_ moves
    // past the snapshot; each SendAll starts its own pacing clock.
    if (!SendAll(fd, content.substr(0, first), behaviour.bytesPerSecond)) return false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (releases_ == releases && !stop_) released_.wait_for(lock, std::chrono::milliseconds(kPollMs));
    }
    return SendAll(fd, content.substr(first), behaviour.bytesPerSecond);
  }
  if (fault == Fault::kResetAfter || fault == Fault::kStallAfter) {
    // The result is not checked: the reset or the stall follows even when this send failed.
    SendAll(fd, content.substr(0, std::min(behaviour.bytes, content.size())), behaviour.bytesPerSecond);
    if (fault == Fault::kResetAfter) {
      const linger reset{1, 0};
      // Linger on with a zero timeout makes the close in Serve send RST instead of FIN.
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      return false;
    }
    // Silence until the client gives up or the server stops.
    char sink[4096];
    // Client bytes are read and dropped; the peer's close or a read error ends the wait.
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, kPollMs) > 0 && recv(fd, sink, sizeof sink, 0) <= 0) break;
    }
    return false;
  }
  return SendAll(fd, content, behaviour.bytesPerSecond);
}

// Pacing follows a schedule from `start`: a chunk may go once elapsed time reaches sent /
// bytesPerSecond. 8192 bytes at 4096/s send 4096 at once and 4096 after 1 s. Unpaced sends offer
// all that is left each time.
bool LoopbackServer::SendAll(int fd, std::string_view data, std::size_t bytesPerSecond) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::size_t sent = 0;
  while (sent < data.size()) {
    if (stop_) return false;
    std::size_t chunk = data.size() - sent;
    if (bytesPerSecond > 0) {
      chunk = std::min<std::size_t>(chunk, 4096);
      const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(static_cast<double>(sent) / bytesPerSecond));
      if (Clock::now() < due) {
        // Sleeps are capped at kPollMs so stop_ is seen even during a long pacing delay.
        std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(kPollMs)));
        continue;
      }
    }
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, kPollMs) <= 0) continue;
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
    const ssize_t n = send(fd, data.data() + sent, chunk, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}
