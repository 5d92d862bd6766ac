// Drills with a media server that misbehaves on every connection: the task
// retries and completes, or ends as a failure, and never reports a success
// over wrong bytes; the window keeps answering while the task waits.
#include <QTimer>

#include "app/globals.h"
#include "app/texts.h"
#include "tests/drills/drill_support.h"

namespace drills {
namespace {

using Fault = LoopbackServer::Fault;
using namespace std::chrono_literals;

enum class Outcome { kComplete, kFailed };

// The media requests (the ten connections' first ones, or some of them and
// retries) that the drill waits for before it clicks the other mode.
constexpr std::size_t kRequestsBeforeTheClick = 10;

struct NetworkCase {
  const char* name;
  std::size_t mediaBytes;
  LoopbackServer::Behaviour behaviour;  // of every answer of the media server
  int receiveTimeoutMs;                 // in place of the tool's 20000, to keep the drill short
  Outcome expected;
};

void PrintTo(const NetworkCase& c, std::ostream* out) { *out << c.name; }

class NetworkDrill : public DrillTest, public testing::WithParamInterface<NetworkCase> {
 protected:
  // Checks the end as the window shows it, and the file against the
  // server's bytes: a success line only over the very bytes.
  void ExpectEnd(const std::string& logBefore, const std::string& body) {
    const NetworkCase& c = GetParam();
    const std::string log = Log();
    const bool complete = c.expected == Outcome::kComplete;
    EXPECT_EQ(log, logBefore + (complete ? SucceededLine() : FailedLine()));
    EXPECT_EQ(Count(log, SucceededLine()) + Count(log, FailedLine()), 1) << "one end line";
    EXPECT_EQ(Title(), complete ? texts::kTitleDone : texts::kTitleFailed);
    const auto file = home->Desktop() / kSongFile;
    if (complete) {
      EXPECT_TRUE(ReadFile(file) == body) << "the file differs from the server's bytes";
      return;
    }
    // A task that ends early leaves its file at full length: whatever
    // arrived stands at its own offset, the rest is zero.
    if (!std::filesystem::exists(file)) return;
    const std::string bytes = ReadFile(file);
    ASSERT_EQ(bytes.size(), body.size());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) wrong += bytes[i] != body[i] && bytes[i] != '\0';
    EXPECT_EQ(wrong, 0u) << "bytes of the file that the server never sent there";
  }
};

TEST_P(NetworkDrill, TaskRetriesThenEndsWithTheServersBytesOrAFailure) {
  const NetworkCase& c = GetParam();
  const std::string body = RandomBytes(c.mediaBytes, 17);
  LoopbackServer media(body);
  media.SetBehaviour(c.behaviour);
  LoopbackServer page(SharePageJson(kSongName, media.Url("/media/song.mp3"), media.Url("/media/mv.mp4")));
  DownloadParams.ReceiveTimeoutMs = c.receiveTimeoutMs;

  // The answers from the tenth request on wait until the mode click has
  // returned, so the task still runs at the click; unheld, a task whose
  // answers break off at once ends within moments of its tenth request. A
  // connection whose answer is held hears nothing: in the reset cases that
  // is well within the receive time-out. In the stall cases each held
  // request costs its connection an attempt, so the task outlasts the hold
  // by about four stall time-outs, which only a machine that stands still
  // for many seconds uses up.
  media.HoldAnswers(kRequestsBeforeTheClick - 1);

  const auto start = std::chrono::steady_clock::now();
  ClickDownload(page.Url("/share"));
  ASSERT_TRUE(HasTask(Downloader)) << "the click started no task";

  // While the task struggles, the UI thread keeps handling events: a timer
  // ticks on, and a click on the other mode runs its handler at once.
  std::vector<std::chrono::steady_clock::time_point> ticks;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ticks.push_back(std::chrono::steady_clock::now()); });
  timer.start(10);
  // The connections ask on until their retries run out, so one of the two
  // comes by itself; the bound only catches a hang, as for the task's end.
  ASSERT_TRUE(WaitUntil(
      [&] { return media.Requests().size() >= kRequestsBeforeTheClick || !HasTask(Downloader); },
      std::chrono::seconds(30 * kSlowdown)));
  const bool clickedDuringTask = HasTask(Downloader);
  events.clear();
  LeftClick(Control(kVideoRadio));
  EXPECT_EQ(events.size(), 1u);
  EXPECT_EQ(Log(), texts::kVideoHeader);
  media.ReleaseAnswers();

  ASSERT_TRUE(WaitForTaskEnd()) << "the task did not end";
  timer.stop();
  const auto took = std::chrono::steady_clock::now() - start;
  std::chrono::steady_clock::duration longestGap{};
  for (std::size_t i = 1; i < ticks.size(); ++i) longestGap = std::max(longestGap, ticks[i] - ticks[i - 1]);
  EXPECT_LT(longestGap, 2s * kSlowdown) << "the window stopped handling events";
  EXPECT_TRUE(clickedDuringTask) << "the task ended before the mode click";

  // The mode click reset the log; the end line still names the task's song
  // and its ".mp3".
  ExpectEnd(texts::kVideoHeader, body);
  EXPECT_EQ(TasksSeenBy(media), 1);
  RecordProperty("took_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  RecordProperty("media_requests", static_cast<int>(media.Requests().size()));
}

INSTANTIATE_TEST_SUITE_P(
    Drills, NetworkDrill,
    testing::Values(
        // Every answer breaks off after 4 KiB: each attempt gains, so every
        // range gets there in the end.
        NetworkCase{"ResetAfterAFewKilobytes", 600 * 1024, {Fault::kResetAfter, 4096, 0}, 20000, Outcome::kComplete},
        // Every answer breaks off before its first byte: the retries gain
        // nothing and run out.
        NetworkCase{"ResetBeforeTheBody", 600 * 1024, {Fault::kResetAfter, 0, 0}, 20000, Outcome::kFailed},
        // The stall cases' receive time-out also bounds the wait for each
        // answer's header: the ten connections ask again together, and the
        // test server, which starts a thread for each, falls behind them on
        // a busy machine under a sanitizer. With too short a time-out, every
        // attempt then ends before its answer and gains nothing.
        //
        // Every answer stops after 8 KiB and stays open: each attempt waits
        // out the receive time-out, gains, and asks again from there.
        NetworkCase{"StallAfterAFewKilobytes", 200 * 1024, {Fault::kStallAfter, 8192, 0}, kStallTimeoutMs,
                    Outcome::kComplete},
        // Every answer stops before its first byte: the time-outs use up the
        // retries.
        NetworkCase{"StallBeforeTheBody", 200 * 1024, {Fault::kStallAfter, 0, 0}, kStallTimeoutMs, Outcome::kFailed}),
    [](const testing::TestParamInfo<NetworkCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace drills
