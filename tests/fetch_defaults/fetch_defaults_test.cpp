// The page fetch of a click runs with the tool's own limits: 20 s to
// connect, and 30 s in which nothing arrives. The program is linked with
// --wrap for curl_easy_setopt, curl_easy_perform and the steady clock (see
// tests/CMakeLists.txt): the options are recorded on their way to libcurl,
// and the reader's progress callback, which holds the stall limit, reaches
// libcurl through a stand-in. When libcurl first calls it, the stand-in asks
// the reader's callback with the clock moved forward, so that no test waits
// half a minute. The clock stands still on the clicking thread during the
// click, so that each probe lies exactly that far past the reader's last
// "something arrived".
#include <curl/curl.h>

#include <chrono>
#include <cstdarg>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/globals.h"
#include "app/texts.h"
#include "tests/support/loopback_server.h"
#include "tests/ui/ui_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using Function = void (*)();

// One option as the program gave it; which member holds the value follows
// from the option's number.
struct Given {
  long number = 0;
  void* object = nullptr;
  Function function = nullptr;
  curl_off_t offset = 0;
  std::string text;  // CURLOPT_URL only: its string does not outlive the call
};

struct Recorder {
  std::mutex mutex;
  std::map<CURL*, std::map<int, Given>> options;
  // What the progress callback answered, per handle, with the clock moved
  // forward by each of the probes below; none when libcurl never called it.
  std::map<CURL*, std::vector<int>> stallAnswers;
};
Recorder& Recorded() {
  static Recorder recorder;
  return recorder;
}

// The clock of this thread only (the probes run on the thread that performs
// the fetch): where it stands still, if it does, and how far it runs ahead.
thread_local std::optional<Clock::time_point> clockStill;
thread_local Clock::duration clockAhead{};
// The handle that this thread performs.
thread_local CURL* performing = nullptr;

// The probes, in time since the reader's last "something arrived": just
// below the limit, and just past it.
constexpr Clock::duration kProbes[] = {std::chrono::milliseconds(29999), std::chrono::milliseconds(30001)};

// Stands in for the reader's progress callback: asks it at the probes on
// libcurl's first call for the handle, then passes every call on.
int ProgressStandIn(void* data, curl_off_t total, curl_off_t now, curl_off_t upTotal, curl_off_t upNow) {
  curl_xferinfo_callback progress = nullptr;
  bool first = false;
  {
    std::lock_guard hold(Recorded().mutex);
    const Function given = Recorded().options[performing][CURLOPT_XFERINFOFUNCTION].function;
    progress = reinterpret_cast<curl_xferinfo_callback>(given);
    first = !Recorded().stallAnswers.count(performing);
  }
  if (first) {
    std::vector<int> answers;
    for (const Clock::duration ahead : kProbes) {
      clockAhead = ahead;
      answers.push_back(progress(data, 0, 0, 0, 0));
    }
    clockAhead = {};
    std::lock_guard hold(Recorded().mutex);
    Recorded().stallAnswers[performing] = answers;
  }
  return progress(data, total, now, upTotal, upNow);
}

}  // namespace

extern "C" {

CURLcode __real_curl_easy_setopt(CURL* curl, CURLoption option, ...);
CURLcode __real_curl_easy_perform(CURL* curl);
Clock::time_point __real__ZNSt6chrono3_V212steady_clock3nowEv();

Clock::time_point __wrap__ZNSt6chrono3_V212steady_clock3nowEv() {
  return (clockStill ? *clockStill : __real__ZNSt6chrono3_V212steady_clock3nowEv()) + clockAhead;
}

CURLcode __wrap_curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  va_list arguments;
  va_start(arguments, option);
  Given given;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    given.number = va_arg(arguments, long);
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT || option >= CURLOPTTYPE_BLOB) {
    given.object = va_arg(arguments, void*);
    if (option == CURLOPT_URL && given.object) given.text = static_cast<const char*>(given.object);
  } else if (option < CURLOPTTYPE_OFF_T) {
    given.function = va_arg(arguments, Function);
  } else {
    given.offset = va_arg(arguments, curl_off_t);
  }
  va_end(arguments);
  {
    std::lock_guard hold(Recorded().mutex);
    Recorded().options[curl][option] = given;
  }
  if (option < CURLOPTTYPE_OBJECTPOINT) return __real_curl_easy_setopt(curl, option, given.number);
  if (option < CURLOPTTYPE_FUNCTIONPOINT || option >= CURLOPTTYPE_BLOB) {
    return __real_curl_easy_setopt(curl, option, given.object);
  }
  if (option == CURLOPT_XFERINFOFUNCTION && given.function) {
    return __real_curl_easy_setopt(curl, option, &ProgressStandIn);
  }
  if (option < CURLOPTTYPE_OFF_T) return __real_curl_easy_setopt(curl, option, given.function);
  return __real_curl_easy_setopt(curl, option, given.offset);
}

CURLcode __wrap_curl_easy_perform(CURL* curl) {
  performing = curl;
  const CURLcode result = __real_curl_easy_perform(curl);
  performing = nullptr;
  return result;
}

}  // extern "C"

namespace {

class FetchDefaultsTest : public MainWindowTest {
 protected:
  void SetUp() override {
    InitGlobals();
    MainWindowTest::SetUp();
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    ReleaseGlobals();
  }
};

TEST_F(FetchDefaultsTest, TheClicksFetchGivesUpAfter20SecondsWithoutAConnectionAnd30WithoutData) {
  // A page without a song name: the click fetches it and starts nothing.
  LoopbackServer page("<html>nothing to download</html>");
  const std::string address = page.Url("/share/1");
  Write(kAddressBox, kPropContent, Text(address));
  clockStill = Clock::now();
  LeftClick(Control(kDownloadButton));
  clockStill.reset();
  ASSERT_EQ(page.Requests().size(), 1u) << "the fetch was not made";
  EXPECT_EQ(ReadText(kLogBox), std::string(texts::kSongHeader) + texts::kBadAddressLine);

  std::lock_guard hold(Recorded().mutex);
  CURL* fetch = nullptr;
  for (const auto& [handle, options] : Recorded().options) {
    if (auto url = options.find(CURLOPT_URL); url != options.end() && url->second.text == address) fetch = handle;
  }
  ASSERT_NE(fetch, nullptr) << "no handle was given the page's address";
  const auto& options = Recorded().options[fetch];
  ASSERT_TRUE(options.count(CURLOPT_CONNECTTIMEOUT_MS));
  EXPECT_EQ(options.at(CURLOPT_CONNECTTIMEOUT_MS).number, 20000);
  EXPECT_EQ(Recorded().stallAnswers[fetch], (std::vector<int>{0, 1}))
      << "libcurl must call the progress callback, which must go on until 30 s without data, and end the read "
         "after that";
}

}  // namespace
