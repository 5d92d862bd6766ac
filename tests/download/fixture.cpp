#include "tests/download/fixture.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

EventLog& EventLog::Get() {
  static EventLog log;
  return log;
}

int32_t EventLog::Callback(int32_t code, int32_t connection, int32_t value, int32_t value2, int32_t) {
  EventLog& log = Get();
  std::chrono::milliseconds delay;
  Download* download;
  {
    std::lock_guard<std::mutex> lock(log.mutex_);
    delay = log.delay_;
    download = log.download_;
  }
  if (delay.count() > 0 && code == kEventDataReceived) std::this_thread::sleep_for(delay);
  const int32_t done = code == kEventEnded && download ? GetDoneLength(*download) : 0;
  std::lock_guard<std::mutex> lock(log.mutex_);
  log.events_.push_back(RecordedEvent{code, connection, value, value2, std::this_thread::get_id(), done});
  log.added_.notify_all();
  return code == kEventSameNameFile ? log.sameNameAnswer_ : 0;
}

void EventLog::Reset(Download* download, int32_t sameNameAnswer, std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
  download_ = download;
  sameNameAnswer_ = sameNameAnswer;
  delay_ = delay;
}

bool EventLog::WaitForEnd(std::chrono::milliseconds limit) { return WaitForEnds(1, limit); }

bool EventLog::WaitForEnds(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return added_.wait_for(lock, limit, [&] { return EndsLocked() >= count; });
}

bool EventLog::WaitForEvent(int32_t code, std::chrono::milliseconds limit, std::optional<int32_t> connection) {
  std::unique_lock<std::mutex> lock(mutex_);
  return added_.wait_for(lock, limit, [&] {
    return std::any_of(events_.begin(), events_.end(), [&](const RecordedEvent& e) {
      return e.code == code && (!connection || e.connection == *connection);
    });
  });
}

std::size_t EventLog::Ends() {
  std::lock_guard<std::mutex> lock(mutex_);
  return EndsLocked();
}

std::size_t EventLog::EndsLocked() const {
  return std::count_if(events_.begin(), events_.end(), [](const RecordedEvent& e) { return e.code == kEventEnded; });
}

std::vector<RecordedEvent> EventLog::Events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

std::vector<int32_t> EventLog::Codes() {
  std::vector<int32_t> codes;
  for (const RecordedEvent& e : Events()) codes.push_back(e.code);
  return codes;
}

std::optional<RecordedEvent> EventLog::Last(int32_t code) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
    if (it->code == code) return *it;
  }
  return std::nullopt;
}

void DownloadTest::SetUp() {
  char pattern[] = "/tmp/melquin-download-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  dir_ = pattern;
  EventLog::Get().Reset(&download_);
}

void DownloadTest::TearDown() {
  // A task still running is stopped; wait for its own end, not an earlier
  // task's, so that its events reach neither the next test nor a log that
  // the process is tearing down.
  const bool running = HasTask(download_);
  const std::size_t ended = EventLog::Get().Ends();
  DownloadDestruct(download_);
  if (running) EventLog::Get().WaitForEnds(ended + 1, kHangLimit);
  EXPECT_TRUE(WaitUntilFree()) << "the task never let go of the object";
  EventLog::Get().Reset(nullptr);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

TaskParam DownloadTest::Params(const std::string& url, const std::string& savePath) {
  TaskParam p;
  p.FileExistsPolicy = 1;
  p.Url = url;
  p.SavePath = savePath;
  p.FtpUser = std::string(kAnonymousFtpUser);
  p.FtpPassword = std::string(kAnonymousFtpPassword);
  p.ConnectionCount = 10;
  p.ConnectTimeoutMs = 20000;
  p.SendTimeoutMs = 20000;
  p.ReceiveTimeoutMs = 20000;
  p.StopWaitMs = 1000;
  p.ReceiveBlockSize = 20480;
  p.SendBlockSize = 1024;
  p.EventCallback = &EventLog::Callback;
  p.AuxText = std::string();
  p.FtpTransferType = 1;
  p.BinaryExtensions = std::string(".exe|.rar|.zip|.gif|.jpg|.mp3|.rm");
  return p;
}

bool DownloadTest::Run(const TaskParam& params, std::chrono::milliseconds limit) {
  if (!AddTask(download_, params)) return false;
  return EventLog::Get().WaitForEnd(limit) && WaitUntilFree();
}

bool DownloadTest::WaitUntilFree() {
  const auto end = std::chrono::steady_clock::now() + kHangLimit;
  while (HasTask(download_)) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string DownloadTest::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string DownloadTest::RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
  return bytes;
}

std::vector<std::string> DownloadTest::FilesInDir() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
