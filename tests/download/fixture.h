// What the download tests share: a fresh folder per test, a parameter record
// with the tool's time-outs, and a record of the events a task raised.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/download.h"
#include "platform/task_param.h"
#include "tests/support/slowdown.h"

// A bound that only a hang reaches: a task here takes a few seconds at most,
// even in a sanitizer build on a busy machine.
inline constexpr std::chrono::milliseconds kHangLimit = std::chrono::seconds(30 * kSlowdown);

struct RecordedEvent {
  int32_t code;
  int32_t connection;
  int32_t value;
  int32_t value2;
  std::thread::id thread;
  int32_t doneLength;  // GetDoneLength when the event came (code 4 only)
};

// The event callback has no context argument, so the tests record into one
// shared log.
class EventLog {
 public:
  static EventLog& Get();
  static int32_t Callback(int32_t code, int32_t connection, int32_t value, int32_t value2, int32_t task);

  void Reset(Download* download, int32_t sameNameAnswer = 0, std::chrono::milliseconds delay = {});
  // Whether an end event (code 4) is in the log, or comes within the limit.
  bool WaitForEnd(std::chrono::milliseconds limit);
  // The same for `count` end events in all.
  bool WaitForEnds(std::size_t count, std::chrono::milliseconds limit);
  // The same for an event of `code`, from `connection` when one is given.
  bool WaitForEvent(int32_t code, std::chrono::milliseconds limit, std::optional<int32_t> connection = std::nullopt);
  std::size_t Ends();
  std::vector<RecordedEvent> Events();
  std::vector<int32_t> Codes();
  // A copy: the task thread may still add events and move the log.
  std::optional<RecordedEvent> Last(int32_t code);

 private:
  std::size_t EndsLocked() const;

  std::mutex mutex_;
  std::condition_variable added_;
  std::vector<RecordedEvent> events_;
  Download* download_ = nullptr;
  int32_t sameNameAnswer_ = 0;
  std::chrono::milliseconds delay_{};
};

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Defaults as the tool sets them, its time-outs too, and the test's event
  // log. A test that waits out a time-out sets a short one of its own: short
  // ones everywhere would let a slow answer on a busy machine pass for a
  // stall, and bring retries that the test did not ask for.
  TaskParam Params(const std::string& url, const std::string& savePath);
  // Adds the task and waits for its end event and for the object to be free
  // again; false when it did not end.
  bool Run(const TaskParam& params, std::chrono::milliseconds limit = kHangLimit);
  // Waits for the object to be emptied, which it is right after the end
  // event's callback has returned; false when it is not within a hang's bound.
  bool WaitUntilFree();

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string ReadFile(const std::string& path);
  static std::string RandomBytes(std::size_t size, unsigned seed = 7);
  std::vector<std::string> FilesInDir() const;

  std::filesystem::path dir_;
  Download download_;
};
