// Downloads one address with the tool's engine and its settings (ten
// connections, 20480-byte blocks), and exits 0 when every byte was written.
//   bench_engine URL SAVE_PATH [CONNECTIONS]
#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/download.h"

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s URL SAVE_PATH [CONNECTIONS]\n", argv[0]);
    return 2;
  }
  curl_global_init(CURL_GLOBAL_ALL);
  TaskParam params;
  params.Url = std::string(argv[1]);
  params.SavePath = std::string(argv[2]);
  params.ConnectionCount = argc > 3 ? std::atoi(argv[3]) : 10;
  params.ConnectTimeoutMs = params.SendTimeoutMs = params.ReceiveTimeoutMs = 20000;
  params.StopWaitMs = 1000;
  params.ReceiveBlockSize = 20480;
  params.EventCallback = &OnEvent;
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
  std::fprintf(stderr, "%s %lld bytes (low 32 bits) in %.3f s\n", complete ? "complete" : "FAILED", bytes, seconds);
  curl_global_cleanup();
  return result;
}
