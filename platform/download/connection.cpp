// One connection of a task, on a thread of its own: it asks for its range,
// checks the answer before it writes a byte, writes blocks at their offsets,
// retries a failed attempt from the last byte written after a pause, and goes
// on with a range that nobody holds, or whose connection pauses, once its own
// is complete.
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/download/answer.h"
#include "platform/download/naming.h"
#include "platform/download/options.h"
#include "platform/download/task.h"

namespace download {
namespace {

using Clock = std::chrono::steady_clock;

// How far a stream may be read past without writing to reach the next free
// range, rather than asking anew.
constexpr int64_t kMaxSkip = 1 << 20;

enum class Outcome {
  kEnded,     // the answer ended, or the connection ended it at its range's end
  kFailed,    // reset, time-out, short answer
  kRejected,  // the answer was not what was asked for; nothing of it written
  kStopped,   // the task is stopping
  kBroken,    // the file cannot be written
};

class Connection {
 public:
  Connection(std::shared_ptr<DownloadTask> task, int id, Role role)
      : task_(std::move(task)), config_(task_->config), id_(id), role_(role),
        ftp_(config_.address.scheme == Scheme::kFtp), block_(new char[config_.blockSize]) {}
  ~Connection() {
    if (multi_ && easy_) curl_multi_remove_handle(multi_, easy_);
    if (easy_) curl_easy_cleanup(easy_);
    if (multi_) curl_multi_cleanup(multi_);
  }

  void Run(int range);

 private:
  static size_t HeaderThunk(char* data, size_t size, size_t count, void* self) {
    return static_cast<Connection*>(self)->OnHeader(data, size * count);
  }
  static size_t DataThunk(char* data, size_t size, size_t count, void* self) {
    return static_cast<Connection*>(self)->OnData(data, size * count);
  }

  bool Open();
  Outcome Attempt(std::optional<int64_t> from);
  Clock::duration WaitBeforeReceiving(Clock::duration connectAllowance) const;
  size_t OnHeader(const char* data, size_t size);
  size_t OnData(const char* data, size_t size);
  bool OnAnswer();
  bool RestRefused() const;
  bool SetUpFile(int64_t length);
  bool Accept(const char* data, size_t size);
  bool WriteBlock(const char* data, size_t size);
  bool Flush();
  void HoldLocked(int range);
  bool ContinueStream();
  bool TakeFreeRange(bool orPaused);
  bool PauseBeforeRetry(int failures);
  void ReleaseRange();
  void Finish(bool ok);
  void WaitForLimit(size_t bytes);

  std::shared_ptr<DownloadTask> task_;
  const Config& config_;
  const int id_;
  const Role role_;
  const bool ftp_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  std::string rangeText_;

  // The range held: bytes go to `written_` on, up to `rangeEnd_`.
  int range_ = -1;
  int rangesBegun_ = 0;
  int64_t rangeEnd_ = 0;
  int64_t written_ = 0;
  int64_t total_ = -1;
  int fd_ = -1;
  bool setUp_ = false;  // the first connection has created the file
  std::unique_ptr<char[]> block_;
  size_t buffered_ = 0;

  // The current attempt.
  std::optional<int64_t> askedFrom_;
  HttpAnswer answer_;
  std::optional<int64_t> ftpSize_;
  bool answered_ = false;
  bool rejected_ = false;
  bool broken_ = false;
  bool stopped_ = false;
  bool endedStream_ = false;
  Verdict verdict_ = Verdict::kOk;
  int64_t streamPos_ = 0;
  int64_t gained_ = 0;
  bool heard_ = false;
  Clock::time_point lastActivity_;
};

bool Connection::Open() {
  multi_ = curl_multi_init();
  easy_ = curl_easy_init();
  if (!multi_ || !easy_) return false;
  SetCommonOptions(easy_, config_);
  if (ftp_) {
    SetFtpOptions(easy_, config_);
  } else {
    SetHttpOptions(easy_, config_);
  }
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Connection::HeaderThunk);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Connection::DataThunk);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
  return true;
}

void Connection::Run(int range) {
  task_->Post(kEventConnectionStarted, id_, 0, 0);
  bool ok = Open();
  if (ok && role_ != Role::kFirst) {
    std::lock_guard<std::mutex> lock(task_->mutex);
    total_ = task_->total;
    fd_ = task_->fd;
    if (range >= 0) HoldLocked(range);
  }
  int failures = 0;
  for (int attempts = 0; ok; ++attempts) {
    if (task_->Stopped() || attempts == kMaxAttempts) {
      ok = false;
      break;
    }
    std::optional<int64_t> from;
    if (role_ == Role::kRange || setUp_) from = written_;
    Outcome outcome = Attempt(from);
    if (!Flush()) outcome = Outcome::kBroken;
    if (outcome == Outcome::kStopped || outcome == Outcome::kBroken) {
      ok = false;
      break;
    }
    if (role_ == Role::kFirst && !setUp_) {
      // No usable answer to the first request: the task ends without a file.
      if (outcome == Outcome::kRejected || outcome == Outcome::kEnded || ++failures > kMaxRetries ||
          !PauseBeforeRetry(failures)) {
        ok = false;
        break;
      }
      continue;
    }
    if (role_ == Role::kFallback) {
      ReleaseRange();
      bool left = false;
      {
        std::lock_guard<std::mutex> lock(task_->mutex);
        for (const Range& r : task_->ranges) left = left || !r.Complete();
      }
      if (!left) break;
      if (outcome == Outcome::kRejected || outcome == Outcome::kEnded || (gained_ == 0 && ++failures > kMaxRetries) ||
          !PauseBeforeRetry(gained_ > 0 ? 1 : failures)) {
        ok = false;
        break;
      }
      continue;
    }
    if (range_ >= 0) {
      // The range is not complete: retry from the last byte written, unless
      // the server does not serve ranges as asked.
      if (outcome == Outcome::kRejected && RangesRefused(verdict_)) {
        std::lock_guard<std::mutex> lock(task_->mutex);
        task_->rangesRefused = true;
        ok = false;
        break;
      }
      if (gained_ > 0) failures = 0;
      if (++failures > kMaxRetries) {
        ok = false;
        break;
      }
      if (!PauseBeforeRetry(failures)) {
        ok = false;
        break;
      }
      // Another connection took the range over: a free one, if any, is
      // left for this one. One that pauses is not: its connection would
      // lose it, and take another's, one after the other.
      if (range_ < 0 && !TakeFreeRange(false)) break;
      continue;
    }
    if (!TakeFreeRange(true)) break;
    failures = 0;
  }
  ReleaseRange();
  Finish(ok);
}

// How much of the time since the attempt began (or since the last data) was
// not spent waiting to receive: none once data came; the time it took to
// connect once connected, so that the wait for the reply's header has the
// whole receive time-out; the connect time-out while still connecting.
Clock::duration Connection::WaitBeforeReceiving(Clock::duration connectAllowance) const {
  if (heard_) return Clock::duration::zero();
  curl_off_t connectedAfterUs = 0;
  if (curl_easy_getinfo(easy_, CURLINFO_CONNECT_TIME_T, &connectedAfterUs) == CURLE_OK && connectedAfterUs > 0) {
    return std::chrono::microseconds(connectedAfterUs);
  }
  // A connection kept open from the last answer was connected from the
  // start: libcurl gives it no connect time, only the time until the request
  // went out.
  curl_off_t requestAfterUs = 0;
  if (curl_easy_getinfo(easy_, CURLINFO_PRETRANSFER_TIME_T, &requestAfterUs) == CURLE_OK && requestAfterUs > 0) {
    return Clock::duration::zero();
  }
  return connectAllowance;
}

Outcome Connection::Attempt(std::optional<int64_t> from) {
  askedFrom_ = from;
  answer_ = HttpAnswer();
  ftpSize_.reset();
  answered_ = rejected_ = broken_ = stopped_ = endedStream_ = heard_ = false;
  verdict_ = Verdict::kOk;
  gained_ = 0;
  streamPos_ = from.value_or(0);
  if (ftp_) {
    SetFtpStart(easy_, from);
  } else {
    SetHttpStart(easy_, from, rangeText_);
  }
  curl_multi_add_handle(multi_, easy_);
  lastActivity_ = Clock::now();
  // Until anything arrives, the connect time-out runs first.
  const auto connectAllowance = std::chrono::milliseconds(std::max(0, config_.connectTimeoutMs));
  const auto receiveAllowance = std::chrono::milliseconds(config_.receiveTimeoutMs);
  CURLcode result = CURLE_OK;
  bool finished = false;
  bool timedOut = false;
  while (!finished) {
    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE) {
        result = message->data.result;
        finished = true;
      }
    }
    if (finished) break;
    if (task_->Stopped()) {
      stopped_ = true;
      break;
    }
    if (config_.receiveTimeoutMs > 0 && Clock::now() - lastActivity_ > receiveAllowance + WaitBeforeReceiving(connectAllowance)) {
      timedOut = true;
      break;
    }
    curl_multi_poll(multi_, nullptr, 0, 20, nullptr);
  }
  curl_multi_remove_handle(multi_, easy_);

  // An FTP answer with no data at all (an empty file) is checked at its end.
  if (finished && result == CURLE_OK && !answered_ && ftp_ && !OnAnswer()) {
    return broken_ ? Outcome::kBroken : Outcome::kRejected;
  }
  if (broken_ || task_->broken) return Outcome::kBroken;
  if (stopped_ || task_->stopping) return Outcome::kStopped;
  if (rejected_) return Outcome::kRejected;
  if (endedStream_ || (finished && result == CURLE_OK && answered_)) return Outcome::kEnded;
  if (ftp_ && result == CURLE_FTP_COULDNT_USE_REST && RestRefused()) {
    verdict_ = Verdict::kWrongRange;
    return Outcome::kRejected;
  }
  // The server's definite no: asking again brings the same answer.
  if (ftp_ && (result == CURLE_LOGIN_DENIED || result == CURLE_REMOTE_FILE_NOT_FOUND ||
               result == CURLE_REMOTE_ACCESS_DENIED)) {
    verdict_ = Verdict::kErrorStatus;
    task_->Status(id_, 3, curl_easy_strerror(result));
    return Outcome::kRejected;
  }
  if (timedOut) task_->Status(id_, 3, "no data within the receive time-out");
  if (finished && result != CURLE_OK) task_->Status(id_, 3, curl_easy_strerror(result));
  return Outcome::kFailed;
}

// libcurl takes any reply to REST but 350 for a failure. Only a permanent
// negative reply (5xx) is the server's no to ranges; a transient one (4xx)
// asks to be asked again. Any other reply belongs to another command: one
// that the server sent unasked (pyftpdlib answers "226" for a data
// connection that its event loop wrongly takes for closed) has put the
// replies one behind the commands, so that the SIZE reply is read for the
// reply to REST. That attempt failed, and no more: libcurl closes the
// control connection, and the retry logs in anew.
bool Connection::RestRefused() const {
  long reply = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &reply);
  return reply >= 500 && reply < 600;
}

size_t Connection::OnHeader(const char* data, size_t size) {
  lastActivity_ = Clock::now();
  heard_ = true;
  const std::string_view line(data, size);
  if (ftp_) {
    if (auto bytes = FtpSizeReply(line)) ftpSize_ = bytes;
    return size;
  }
  answer_.Feed(line);
  if (answer_.complete && !answered_ && !OnAnswer()) return 0;
  return size;
}

bool Connection::OnAnswer() {
  answered_ = true;
  Verdict verdict = Verdict::kOk;
  int64_t length = -1;
  if (ftp_) {
    curl_off_t announced = -1;
    curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    length = ftpSize_ ? *ftpSize_ : (askedFrom_ ? -1 : static_cast<int64_t>(announced));
    if (!askedFrom_ && length < 0) {
      verdict = Verdict::kNoLength;
    } else if (total_ >= 0 && length >= 0 && length != total_) {
      verdict = Verdict::kWrongLength;
    }
  } else {
    verdict = CheckAnswer(answer_, askedFrom_, total_);
    if (answer_.contentLength) length = *answer_.contentLength;
  }
  if (verdict != Verdict::kOk) {
    verdict_ = verdict;
    rejected_ = true;
    task_->Status(id_, 3, "answer refused, status " + std::to_string(answer_.status));
    return false;
  }
  if (role_ == Role::kFirst && !setUp_ && !SetUpFile(length)) {
    rejected_ = true;
    return false;
  }
  return true;
}

bool Connection::SetUpFile(int64_t length) {
  std::optional<std::string> path = SavePathToUtf8(config_.savePath);
  if (!path) {
    task_->Status(id_, 3, "the save path is not valid GBK text");
    return false;
  }
  if (!path->empty() && path->back() == '/') {
    const std::string name =
        SafeFileName(answer_.fileName ? *answer_.fileName : LastPathSegment(config_.address));
    if (name.empty()) {
      task_->Status(id_, 3, "no file name for the folder");
      return false;
    }
    *path += name;
  }
  std::string why;
  std::optional<CreatedFile> file = CreateTarget(
      *path, length,
      [&](int64_t existing) {
        return task_->CallNow(kEventSameNameFile, id_, static_cast<int32_t>(existing), static_cast<int32_t>(length));
      },
      &why);
  if (!file) {
    task_->Status(id_, 3, why);
    return false;
  }
  task_->Status(id_, 0, "saving to " + file->path);
  std::lock_guard<std::mutex> lock(task_->mutex);
  task_->fd = fd_ = file->fd;
  task_->total = total_ = length;
  const int64_t count = length < kReceiveBuffer ? 1 : std::min<int64_t>(config_.connectionCount, length);
  const int64_t part = length / count;
  for (int64_t i = 0; i < count; ++i) {
    const int64_t start = i * part;
    task_->ranges.push_back(Range{start, i + 1 == count ? length : start + part, start, 0});
  }
  task_->fileReady = true;
  setUp_ = true;
  task_->PostLocked(kEventStarted, id_, static_cast<int32_t>(length), 0);
  HoldLocked(0);
  for (int i = 1; i < static_cast<int>(task_->ranges.size()) && !task_->Stopped(); ++i) {
    task_->StartConnectionLocked(Role::kRange, i);
  }
  return true;
}

size_t Connection::OnData(const char* data, size_t size) {
  lastActivity_ = Clock::now();
  heard_ = true;
  if (!answered_ && !OnAnswer()) return 0;
  // The limit holds the bytes back before they count as received.
  WaitForLimit(size);
  const char* p = data;
  size_t left = size;
  while (left > 0) {
    if (task_->Stopped()) {
      stopped_ = true;
      return 0;
    }
    if (range_ < 0 && !ContinueStream()) {
      endedStream_ = true;
      return 0;
    }
    const int64_t want = written_ + static_cast<int64_t>(buffered_);
    if (streamPos_ < want) {
      const size_t skip = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(left), want - streamPos_));
      p += skip;
      left -= skip;
      streamPos_ += static_cast<int64_t>(skip);
      continue;
    }
    if (streamPos_ > want) {  // cannot go back in a stream: ask anew
      endedStream_ = false;
      return 0;
    }
    const size_t take = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(left), rangeEnd_ - want));
    if (!Accept(p, take)) return 0;
    p += take;
    left -= take;
    streamPos_ += static_cast<int64_t>(take);
    if (written_ + static_cast<int64_t>(buffered_) == rangeEnd_) {
      if (!Flush()) return 0;
      ReleaseRange();
    }
  }
  return size;
}

bool Connection::Accept(const char* data, size_t size) {
  const size_t block = static_cast<size_t>(config_.blockSize);
  while (size > 0) {
    if (buffered_ == 0 && size >= block) {
      if (!WriteBlock(data, block)) return false;
      data += block;
      size -= block;
      continue;
    }
    const size_t take = std::min(size, block - buffered_);
    std::memcpy(block_.get() + buffered_, data, take);
    buffered_ += take;
    data += take;
    size -= take;
    if (buffered_ == block && !Flush()) return false;
  }
  return true;
}

bool Connection::Flush() {
  if (buffered_ == 0) return true;
  const size_t size = buffered_;
  buffered_ = 0;
  return WriteBlock(block_.get(), size);
}

bool Connection::WriteBlock(const char* data, size_t size) {
  for (size_t off = 0; off < size;) {
    const ssize_t n = pwrite(fd_, data + off, size - off, written_ + static_cast<int64_t>(off));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken_ = true;
      task_->broken = true;
      {
        std::lock_guard<std::mutex> lock(task_->mutex);
        task_->retryWake.notify_all();
      }
      task_->Status(id_, 3, std::string("cannot write the file: ") + std::strerror(errno));
      return false;
    }
    off += static_cast<size_t>(n);
  }
  written_ += static_cast<int64_t>(size);
  gained_ += static_cast<int64_t>(size);
  std::lock_guard<std::mutex> lock(task_->mutex);
  task_->done.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
  task_->ranges[range_].pos = written_;
  task_->PostLocked(kEventDataReceived, id_, static_cast<int32_t>(size), 0);
  if (written_ == rangeEnd_) task_->retryWake.notify_all();
  return true;
}

void Connection::HoldLocked(int range) {
  Range& r = task_->ranges[range];
  r.holder = id_;
  r.paused = false;
  range_ = range;
  written_ = r.pos;
  rangeEnd_ = r.end;
  task_->PostLocked(rangesBegun_++ == 0 ? kEventFirstRange : kEventFurtherRange, id_, static_cast<int32_t>(r.pos),
                    static_cast<int32_t>(r.end));
  if (r.Complete()) {  // an empty file
    r.holder = 0;
    range_ = -1;
  }
}

bool Connection::ContinueStream() {
  std::lock_guard<std::mutex> lock(task_->mutex);
  int best = -1;
  for (int i = 0; i < static_cast<int>(task_->ranges.size()); ++i) {
    const Range& r = task_->ranges[i];
    if (r.holder != 0 || r.Complete() || r.pos < streamPos_) continue;
    if (role_ != Role::kFallback && r.pos - streamPos_ > kMaxSkip) continue;
    if (best < 0 || r.pos < task_->ranges[best].pos) best = i;
  }
  if (best < 0) return false;
  HoldLocked(best);
  return range_ >= 0;
}

// A range that nobody holds, else, with `orPaused`, one whose connection
// pauses before a retry: this connection has just been served and asks at
// once.
bool Connection::TakeFreeRange(bool orPaused) {
  std::lock_guard<std::mutex> lock(task_->mutex);
  // A server that answers ranges with something else gets no more of them.
  if (task_->rangesRefused) return false;
  int best = -1;
  for (int i = 0; i < static_cast<int>(task_->ranges.size()); ++i) {
    const Range& r = task_->ranges[i];
    if (r.Complete()) continue;
    if (r.holder == 0) {
      best = i;
      break;
    }
    if (orPaused && r.paused && best < 0) best = i;
  }
  if (best < 0) return false;
  HoldLocked(best);
  return range_ >= 0;
}

// Waits kFirstRetryPause, doubled for each earlier failure in a row. The
// range stays the connection's, but one that has finished its own may take it
// over meanwhile; then `range_` is -1 after the wait. The wait ends early once
// every range is complete, as nothing is left to ask for; false when the task
// stops meanwhile.
bool Connection::PauseBeforeRetry(int failures) {
  const auto pause = kFirstRetryPause * (1 << (std::clamp(failures, 1, kMaxRetries) - 1));
  std::unique_lock<std::mutex> lock(task_->mutex);
  if (range_ >= 0) task_->ranges[range_].paused = true;
  task_->retryWake.wait_for(lock, pause, [&] {
    if (task_->Stopped()) return true;
    if (!task_->fileReady) return false;
    return std::all_of(task_->ranges.begin(), task_->ranges.end(), [](const Range& r) { return r.Complete(); });
  });
  if (range_ >= 0) {
    Range& r = task_->ranges[range_];
    if (r.holder == id_) {
      r.paused = false;
    } else {
      range_ = -1;
    }
  }
  return !task_->Stopped();
}

void Connection::ReleaseRange() {
  if (range_ < 0) return;
  std::lock_guard<std::mutex> lock(task_->mutex);
  task_->ranges[range_].holder = 0;
  range_ = -1;
}

void Connection::WaitForLimit(size_t bytes) {
  if (config_.speedLimit == 0) return;
  const auto until = Clock::now() + task_->limiter.Reserve(bytes);
  while (!task_->Stopped()) {
    const auto now = Clock::now();
    if (now >= until) break;
    std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(20)));
  }
  lastActivity_ = Clock::now();
}

void Connection::Finish(bool ok) {
  std::lock_guard<std::mutex> lock(task_->mutex);
  task_->PostLocked(ok ? kEventConnectionEnded : kEventConnectionFailed, id_, static_cast<int32_t>(written_), 0);
  --task_->active;
  if (task_->active == 0 && !task_->Stopped() && task_->fileReady && task_->rangesRefused && !task_->fallbackStarted) {
    bool left = false;
    for (const Range& r : task_->ranges) left = left || !r.Complete();
    if (left) {
      // The server would not serve ranges: one more connection asks for the
      // whole file and writes only what is missing.
      task_->fallbackStarted = true;
      task_->StartConnectionLocked(Role::kFallback, -1);
    }
  }
  if (task_->active == 0) task_->wake.notify_one();
}

}  // namespace

void RunConnection(std::shared_ptr<DownloadTask> task, int id, Role role, int range) {
  Connection connection(std::move(task), id, role);
  connection.Run(range);
}

}  // namespace download
