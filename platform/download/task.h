// One download task: its own copy of the parameters, the ranges of the file
// and who holds them, the queue of events that the task thread delivers,
// and the connections' threads. Connections and the task thread each keep
// the task alive through a shared_ptr, so it outlives its download object.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/download.h"
#include "platform/download/address.h"

struct DownloadTask;

struct Download::Shared {
  std::mutex mutex;
  std::shared_ptr<DownloadTask> task;  // the object's hold on its task
};

namespace download {

// A file shorter than this is fetched over the first connection alone; it is
// also the largest block a connection writes at once.
inline constexpr int64_t kReceiveBuffer = 20480;
// Failed attempts in a row, without a byte gained, before a connection gives
// its range up.
inline constexpr int kMaxRetries = 4;
// Attempts of one connection in all, so that a server that sends a few bytes
// per attempt cannot keep it going for ever.
inline constexpr int kMaxAttempts = 200;
// The pause after a failed attempt before the connection asks again; it
// doubles with each further failure in a row without a byte gained. A server
// that refuses more than a few connections at once (or its firewall) then
// sees the refused ones come back spread out, not as a burst that looks like
// an attack, and the connections it serves meanwhile take on the ranges that
// wait.
inline constexpr std::chrono::milliseconds kFirstRetryPause{250};

// The fields of a TaskParam that a task uses, copied without CR and LF.
struct Config {
  std::string url;
  Address address;
  std::string savePath;  // GBK, as given
  std::optional<std::string> ftpUser;
  std::optional<std::string> ftpPassword;
  int connectionCount = 1;
  uint32_t speedLimit = 0;
  int connectTimeoutMs = 0;
  int receiveTimeoutMs = 0;
  int stopWaitMs = 0;
  int blockSize = static_cast<int>(kReceiveBuffer);
  StatusCallbackFn statusCallback = nullptr;
  EventCallbackFn eventCallback = nullptr;
  int ftpTransferType = 1;
  std::string binaryExtensions;
  std::string proxy;  // empty: direct
  std::optional<std::string> referer;
};

// A part of the file. `pos` is the next byte to write; the range is
// complete when it reaches `end`. `holder` is the connection working on it,
// 0 for none; `paused` while that connection pauses before a retry.
struct Range {
  int64_t start = 0;
  int64_t end = 0;
  int64_t pos = 0;
  int holder = 0;
  bool paused = false;
  bool Complete() const { return pos >= end; }
};

struct Event {
  int32_t code = 0;  // 0: a status message
  int32_t connection = 0;
  int32_t value = 0;
  int32_t value2 = 0;
  std::string message;
};

// Shares a speed limit among the task's connections: each asks for its
// bytes and waits until the limit allows them.
class SpeedLimiter {
 public:
  explicit SpeedLimiter(uint32_t bytesPerSecond) : rate_(bytesPerSecond) {}
  std::chrono::steady_clock::duration Reserve(std::size_t bytes);

 private:
  const uint32_t rate_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point next_{};
};

enum class Role {
  kFirst,     // asks for the whole file, learns its length, creates the file
  kRange,     // asks for the file from its range's position on
  kFallback,  // asks for the whole file again to fill the ranges the server would not serve as ranges
};

}  // namespace download

struct DownloadTask : std::enable_shared_from_this<DownloadTask> {
  DownloadTask(download::Config config, int32_t id);
  ~DownloadTask();

  const download::Config config;
  const int32_t id;
  std::shared_ptr<Download::Shared> owner;
  std::atomic<bool> stopping{false};  // DownloadDestruct asked the task to stop
  std::atomic<bool> broken{false};    // a failure that ends every connection (the file cannot be written)
  download::SpeedLimiter limiter;

  // Bytes written. Added to under `mutex`, but read without it: the event
  // handler asks for it at every block, and must not hold the connections up.
  std::atomic<int64_t> done{0};

  std::mutex mutex;
  std::condition_variable wake;  // the task thread: events queued or the last connection ended
  // Connections that pause before a retry: the task stops, or a range is complete.
  std::condition_variable retryWake;
  // Under `mutex`:
  std::deque<download::Event> events;
  int64_t total = -1;  // the announced length, once known
  std::vector<download::Range> ranges;
  int fd = -1;
  bool fileReady = false;
  bool rangesRefused = false;  // the server answered a range with something else
  bool fallbackStarted = false;
  int active = 0;  // connections whose thread has not finished its work
  int nextConnection = 1;
  std::vector<std::thread> threads;

  bool Stopped() const { return stopping.load(std::memory_order_relaxed) || broken.load(std::memory_order_relaxed); }
  // Queues an event for the task thread. PostLocked: `mutex` is held.
  void Post(int32_t code, int32_t connection, int32_t value, int32_t value2);
  void PostLocked(int32_t code, int32_t connection, int32_t value, int32_t value2);
  void Status(int32_t connection, int32_t level, std::string message);
  // Calls the event callback at once on the calling thread (code 18).
  int32_t CallNow(int32_t code, int32_t connection, int32_t value, int32_t value2);
  // Starts a connection thread; `mutex` is held. A range it is given is held
  // from now on. False when no thread could be had.
  bool StartConnectionLocked(download::Role role, int range);

  std::mutex callbackMutex;  // one callback at a time
};

namespace download {
void RunTask(std::shared_ptr<DownloadTask> task);
void RunConnection(std::shared_ptr<DownloadTask> task, int id, Role role, int range);
}  // namespace download
