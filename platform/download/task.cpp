// The download object's operations and the task thread: it starts the first
// connection, delivers the events that the connections queue (so a slow
// event handler never holds a connection up), and ends the task with event 4
// once every connection has ended.
#include "platform/download/task.h"

#include <unistd.h>

#include <ctime>
#include <system_error>

#include "platform/allocation.h"
#include "platform/download/address.h"

using download::Config;
using download::Event;
using download::Role;

namespace {

std::atomic<int32_t> lastTaskId{0};

std::optional<std::string> CopyText(const Text& text) {
  if (!text) return std::nullopt;
  return download::StripCrLf(*text);
}

std::string Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  return buffer;
}

}  // namespace

namespace download {

std::chrono::steady_clock::duration SpeedLimiter::Reserve(std::size_t bytes) {
  using namespace std::chrono;
  if (rate_ == 0) return steady_clock::duration::zero();
  const auto now = steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  if (next_ < now) next_ = now;
  const auto wait = next_ - now;
  next_ += duration_cast<steady_clock::duration>(duration<double>(static_cast<double>(bytes) / rate_));
  return wait;
}

void RunTask(std::shared_ptr<DownloadTask> task) {
  const Scheme scheme = task->config.address.scheme;
  if (scheme == Scheme::kHttp || scheme == Scheme::kFtp) {
    std::unique_lock<std::mutex> lock(task->mutex);
    if (!task->StartConnectionLocked(Role::kFirst, -1)) {
      task->events.push_back(Event{0, 0, 3, 0, "no thread for a connection"});
    }
  } else {
    task->Status(0, 3, "streaming addresses are not downloaded");
  }

  std::deque<Event> batch;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(task->mutex);
      task->wake.wait(lock, [&] { return !task->events.empty() || task->active == 0; });
      if (task->events.empty()) break;  // the last connection ended and all its events are out
      batch.swap(task->events);
    }
    for (const Event& event : batch) {
      if (event.code == 0) {
        if (task->config.statusCallback) {
          const std::string when = Now();
          task->config.statusCallback(event.connection, when.c_str(), event.message.c_str(), event.value, task->id);
        }
      } else if (task->config.eventCallback) {
        std::lock_guard<std::mutex> callback(task->callbackMutex);
        task->config.eventCallback(event.code, event.connection, event.value, event.value2, task->id);
      }
    }
    batch.clear();
  }

  std::vector<std::thread> threads;
  int64_t done = 0;
  bool complete = false;
  {
    std::lock_guard<std::mutex> lock(task->mutex);
    threads.swap(task->threads);
    done = task->done.load(std::memory_order_relaxed);
    complete = task->fileReady && !task->broken;
    for (const Range& range : task->ranges) complete = complete && range.Complete();
    if (task->fd >= 0) {
      close(task->fd);
      task->fd = -1;
    }
  }
  for (std::thread& thread : threads) thread.join();
  if (task->config.eventCallback) {
    std::lock_guard<std::mutex> callback(task->callbackMutex);
    task->config.eventCallback(kEventEnded, 0, static_cast<int32_t>(done), complete ? 1 : 0, task->id);
  }
  // Only now may the object take a new task: the end event has been handled.
  std::lock_guard<std::mutex> lock(task->owner->mutex);
  if (task->owner->task == task) task->owner->task.reset();
}

}  // namespace download

DownloadTask::DownloadTask(Config config_, int32_t id_)
    : config(std::move(config_)), id(id_), limiter(config.speedLimit) {}

DownloadTask::~DownloadTask() {
  if (fd >= 0) close(fd);
}

void DownloadTask::PostLocked(int32_t code, int32_t connection, int32_t value, int32_t value2) {
  const bool wasEmpty = events.empty();
  events.push_back(Event{code, connection, value, value2, {}});
  // The task thread only sleeps on an empty queue.
  if (wasEmpty) wake.notify_one();
}

void DownloadTask::Post(int32_t code, int32_t connection, int32_t value, int32_t value2) {
  std::lock_guard<std::mutex> lock(mutex);
  PostLocked(code, connection, value, value2);
}

void DownloadTask::Status(int32_t connection, int32_t level, std::string message) {
  if (!config.statusCallback) return;
  std::lock_guard<std::mutex> lock(mutex);
  const bool wasEmpty = events.empty();
  events.push_back(Event{0, connection, level, 0, std::move(message)});
  if (wasEmpty) wake.notify_one();
}

int32_t DownloadTask::CallNow(int32_t code, int32_t connection, int32_t value, int32_t value2) {
  if (!config.eventCallback) return 0;
  std::lock_guard<std::mutex> callback(callbackMutex);
  return config.eventCallback(code, connection, value, value2, id);
}

bool DownloadTask::StartConnectionLocked(Role role, int range) {
  const int connection = nextConnection++;
  if (range >= 0) ranges[range].holder = connection;
  ++active;
  try {
    threads.emplace_back(download::RunConnection, shared_from_this(), connection,
                         role, range);
  } catch (const std::system_error&) {
    if (range >= 0) ranges[range].holder = 0;
    --active;
    return false;
  }
  return true;
}

Download::Download() : shared(std::make_shared<Shared>()) {}

Download::~Download() { DownloadDestruct(*this); }

bool AddTask(Download& download, const TaskParam& params) {
  std::unique_lock<std::mutex> lock(download.shared->mutex);
  if (download.shared->task) return false;
  if (IsEmpty(params.Url)) return false;
  Config config;
  config.url = download::StripCrLf(*params.Url);
  std::optional<download::Address> address = download::ParseAddress(config.url);
  if (!address) return false;
  config.address = std::move(*address);
  config.savePath = download::StripCrLf(View(params.SavePath));
  config.connectionCount = std::max(1, params.ConnectionCount);
  config.speedLimit = params.SpeedLimit;
  config.connectTimeoutMs = params.ConnectTimeoutMs;
  config.receiveTimeoutMs = params.ReceiveTimeoutMs;
  config.stopWaitMs = params.StopWaitMs;
  config.blockSize = params.ReceiveBlockSize > 0 && params.ReceiveBlockSize < download::kReceiveBuffer
                         ? params.ReceiveBlockSize
                         : static_cast<int>(download::kReceiveBuffer);
  config.statusCallback = params.StatusCallback;
  config.eventCallback = params.EventCallback;
  if (config.address.scheme == download::Scheme::kFtp) {
    config.ftpUser = CopyText(params.FtpUser);
    config.ftpPassword = CopyText(params.FtpPassword);
    config.ftpTransferType = params.FtpTransferType;
    config.binaryExtensions = download::StripCrLf(View(params.BinaryExtensions));
  }
  config.proxy = download::StripCrLf(View(params.ProxyServer));
  config.referer = CopyText(params.Referer);

  auto task = std::make_shared<DownloadTask>(std::move(config), ++lastTaskId);
  task->owner = download.shared;
  download.shared->task = task;
  try {
    std::thread(download::RunTask, task).detach();
  } catch (const std::system_error&) {
    // No memory for the task thread's stack: the fatal stop of any failed
    // allocation, rather than a click that silently does nothing. The
    // object is free again first: the stop's box runs the event loop.
    download.shared->task.reset();
    lock.unlock();
    OutOfMemory();
  }
  return true;
}

int32_t GetDoneLength(Download& download) {
  std::shared_ptr<DownloadTask> task;
  {
    std::lock_guard<std::mutex> lock(download.shared->mutex);
    task = download.shared->task;
  }
  if (!task) return 0;
  // The count is posted with its block event under the task's mutex, which
  // the task thread takes before it delivers the event: the handler sees at
  // least that block, without taking the lock that the connections need.
  return static_cast<int32_t>(task->done.load(std::memory_order_relaxed));
}

bool HasTask(Download& download) {
  std::lock_guard<std::mutex> lock(download.shared->mutex);
  return download.shared->task != nullptr;
}

void DownloadDestruct(Download& download) {
  std::shared_ptr<DownloadTask> task;
  {
    std::lock_guard<std::mutex> lock(download.shared->mutex);
    task = download.shared->task;
  }
  if (!task) return;
  task->stopping = true;
  // The task's lock is only tried: a connection that ended the process in a
  // fatal stop while it held the lock never lets it go, and this wait, on
  // the UI thread, must end after the stop wait all the same. With the lock
  // had, the connections that pause before a retry are woken, so that they
  // end now rather than after their pause.
  for (int waited = 0;; waited += 20) {
    {
      std::unique_lock<std::mutex> lock(task->mutex, std::try_to_lock);
      if (lock.owns_lock()) {
        if (task->active == 0) break;
        task->retryWake.notify_all();
      }
    }
    if (waited >= task->config.stopWaitMs) break;
    usleep(20 * 1000);
  }
  task->wake.notify_one();
  std::lock_guard<std::mutex> lock(download.shared->mutex);
  if (download.shared->task == task) download.shared->task.reset();
}
