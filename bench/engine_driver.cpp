// Downloads one address with the tool's engine and its settings (ten
// connections, 20480-byte blocks), and exits 0 when every byte was written.
//   bench_engine URL SAVE_PATH [CONNECTIONS]
// On stderr: "memory VmSize VmPeak VmHWM" (KiB, from /proc/self/status)
// before the task and again after it, then its end.
#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/address_space.h"
#include "platform/download.h"
#include "platform/runtime.h"

namespace {

std::mutex mutex;
std::condition_variable ended;
bool done = false;
int complete = 0;
long long bytes = 0;

int32_t OnEvent(int32_t code, int32_t, int32_t value, int32_t value2, int32_t) {
  if (code == kEventEnded) {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    complete = value2;
    bytes = static_cast<uint32_t>(value);
    ended.notify_all();
  }
  return 0;
}

// The process's address space and its peak, and its peak resident memory.
void PrintMemory() {
  long size = 0, peak = 0, high = 0;
  if (FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
      if (!std::strncmp(line, "VmSize:", 7)) size = std::atol(line + 7);
      if (!std::strncmp(line, "VmPeak:", 7)) peak = std::atol(line + 7);
      if (!std::strncmp(line, "VmHWM:", 6)) high = std::atol(line + 6);
    }
    std::fclose(status);
  }
  std::fprintf(stderr, "memory %ld %ld %ld\n", size, peak, high);
}

}  // namespace

// The engine ends the process through the run time's fatal stop when it has
// no memory for a thread; without the window kit there is no box to show.
void FatalStop(std::string_view text) {
  (void)!write(STDERR_FILENO, text.data(), text.size());
  std::_Exit(-1);
}

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s URL SAVE_PATH [CONNECTIONS]\n", argv[0]);
    return 2;
  }
  SpareAddressSpace();  // as the program does
  curl_global_init(CURL_GLOBAL_ALL);
  TaskParam params;
  params.Url = std::string(argv[1]);
  params.SavePath = std::string(argv[2]);
  params.ConnectionCount = argc > 3 ? std::atoi(argv[3]) : 10;
  params.ConnectTimeoutMs = params.SendTimeoutMs = params.ReceiveTimeoutMs = 20000;
  params.StopWaitMs = 1000;
  params.ReceiveBlockSize = 20480;
  params.EventCallback = &OnEvent;
  PrintMemory();
  const auto start = std::chrono::steady_clock::now();
  int result = 1;
  {
    Download download;
    if (!AddTask(download, params)) {
      std::fprintf(stderr, "refused\n");
      return 2;
    }
    std::unique_lock<std::mutex> lock(mutex);
    ended.wait(lock, [] { return done; });
    result = complete ? 0 : 1;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  PrintMemory();
  std::fprintf(stderr, "%s %lld bytes (low 32 bits) in %.3f s\n", complete ? "complete" : "FAILED", bytes, seconds);
  curl_global_cleanup();
  return result;
}
