// HTTP downloads against the loopback server: the bytes, the requests the
// server sees, the events, and the faults a server can show.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <numeric>
#include <tuple>

#include "platform/download/task.h"
#include "tests/download/fixture.h"
#include "tests/support/loopback_server.h"

using Fault = LoopbackServer::Fault;
using namespace std::chrono_literals;

namespace {

int64_t SumOfBlocks(const std::vector<RecordedEvent>& events) {
  int64_t sum = 0;
  for (const RecordedEvent& e : events) {
    if (e.code == kEventDataReceived) sum += e.value;
  }
  return sum;
}

}  // namespace

TEST_F(DownloadTest, SmallFileComesWholeOverOneConnection) {
  const std::string body = RandomBytes(10000);
  LoopbackServer server(body);
  ASSERT_TRUE(Run(Params(server.Url("/media/song.mp3"), Path("song.mp3"))));

  EXPECT_EQ(ReadFile(Path("song.mp3")), body);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_FALSE(requests[0].Header("Range"));
  const std::optional<RecordedEvent> end = EventLog::Get().Last(kEventEnded);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->value, 10000);
  EXPECT_EQ(end->value2, 1);
  EXPECT_EQ(end->doneLength, 10000);
}

// A length of 0 is known, not missing: the file is made, empty, its one
// range is complete from the start, and the task ends complete without a
// block or a second request.
TEST_F(DownloadTest, EmptyFileIsCreatedEmptyAndReportedComplete) {
  LoopbackServer server("");
  ASSERT_TRUE(Run(Params(server.Url("/media/empty.mp3"), Path("empty.mp3"))));

  ASSERT_EQ(FilesInDir(), std::vector<std::string>{"empty.mp3"});
  EXPECT_EQ(std::filesystem::file_size(Path("empty.mp3")), 0u);
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_FALSE(server.Requests()[0].Header("Range"));
  using Seen = std::tuple<int32_t, int32_t, int32_t>;  // code, value, value2
  std::vector<Seen> seen;
  for (const RecordedEvent& e : EventLog::Get().Events()) seen.emplace_back(e.code, e.value, e.value2);
  const std::vector<Seen> expected = {{kEventConnectionStarted, 0, 0},
                                      {kEventStarted, 0, 0},
                                      {kEventFirstRange, 0, 0},
                                      {kEventConnectionEnded, 0, 0},
                                      {kEventEnded, 0, 1}};
  EXPECT_EQ(seen, expected);
}

TEST_F(DownloadTest, LargerFileIsSplitIntoTenRanges) {
  const std::string body = RandomBytes(32769);
  LoopbackServer server(body);
  ASSERT_TRUE(Run(Params(server.Url("/media/song.mp3"), Path("song.mp3"))));

  EXPECT_EQ(ReadFile(Path("song.mp3")), body);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 10u);
  EXPECT_FALSE(requests[0].RangeStart()) << "the first request asks for the whole file";
  std::vector<int64_t> starts;
  for (std::size_t i = 1; i < requests.size(); ++i) {
    ASSERT_TRUE(requests[i].RangeStart());
    EXPECT_EQ(*requests[i].Header("Range"), "bytes=" + std::to_string(*requests[i].RangeStart()) + "-");
    starts.push_back(*requests[i].RangeStart());
  }
  std::sort(starts.begin(), starts.end());
  starts.insert(starts.begin(), 0);
  starts.push_back(32769);
  for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
    EXPECT_EQ(starts[i + 1] - starts[i], i + 2 == starts.size() ? 3285 : 3276) << "range " << i;
  }
  EXPECT_EQ(EventLog::Get().Last(kEventEnded)->value2, 1);
}

TEST_F(DownloadTest, EventsComeInOrderOnTheTaskThread) {
  const std::string body = RandomBytes(300000);
  LoopbackServer server(body);
  TaskParam params = Params(server.Url("/song.mp3"), Path("song.mp3"));
  params.ReceiveBlockSize = 5000;
  ASSERT_TRUE(Run(params));

  const auto events = EventLog::Get().Events();
  const auto codes = EventLog::Get().Codes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), kEventEnded);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), kEventEnded), 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), kEventStarted), 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), kEventSameNameFile), 0);
  const auto started = std::find(codes.begin(), codes.end(), kEventStarted);
  const auto firstBlock = std::find(codes.begin(), codes.end(), kEventDataReceived);
  ASSERT_NE(firstBlock, codes.end());
  EXPECT_LT(started, firstBlock);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), kEventConnectionStarted), 10);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), kEventConnectionEnded), 10);

  const std::thread::id taskThread = events.front().thread;
  EXPECT_NE(taskThread, std::this_thread::get_id());
  for (const RecordedEvent& e : events) {
    EXPECT_EQ(e.thread, taskThread) << "event " << e.code;
    if (e.code == kEventStarted) {
      EXPECT_EQ(e.value, 300000);
    }
    if (e.code == kEventDataReceived) {
      EXPECT_GT(e.value, 0);
      EXPECT_LE(e.value, 5000);
    }
  }
  EXPECT_EQ(SumOfBlocks(events), 300000);
  const std::optional<RecordedEvent> end = EventLog::Get().Last(kEventEnded);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->doneLength, 300000);
  EXPECT_EQ(end->value, 300000);
  EXPECT_EQ(end->value2, 1);
  EXPECT_FALSE(HasTask(download_));
  EXPECT_EQ(GetDoneLength(download_), 0);
  EXPECT_EQ(ReadFile(Path("song.mp3")), body);
}

// A server fault, and whether the task may still end complete.
struct FaultCase {
  const char* name;
  int index;  // the request that misbehaves; -1: every request
  LoopbackServer::Behaviour behaviour;
  bool complete;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class ServerFaultTest : public DownloadTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ServerFaultTest, TheFileIsTheServersOrTheTaskFails) {
  const FaultCase& c = GetParam();
  const std::string body = RandomBytes(200000, 11);
  LoopbackServer server(body);
  if (c.index < 0) {
    server.SetBehaviour(c.behaviour);
  } else {
    server.SetBehaviourFor(c.index, c.behaviour);
  }
  TaskParam params = Params(server.Url("/song.mp3"), Path("song.mp3"));
  // Only a stall is waited out; the other answers come at once.
  if (c.behaviour.fault == Fault::kStallAfter) params.ReceiveTimeoutMs = kStallTimeoutMs;
  ASSERT_TRUE(Run(params));

  const std::optional<RecordedEvent> end = EventLog::Get().Last(kEventEnded);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->value2, c.complete ? 1 : 0);
  if (!c.complete && !std::filesystem::exists(Path("song.mp3"))) return;  // failed before the file existed
  const std::string file = ReadFile(Path("song.mp3"));
  EXPECT_EQ(file.size(), body.size());
  if (c.complete) {
    EXPECT_TRUE(file == body) << "the file differs from the server's";
    EXPECT_EQ(end->doneLength, 200000);
  }
  // Whatever arrived sits at its own offset: every byte is the server's or
  // still zero.
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < file.size(); ++i) wrong += file[i] != body[i] && file[i] != '\0';
  EXPECT_EQ(wrong, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ServerFaultTest,
    ::testing::Values(FaultCase{"IgnoresRange", -1, {Fault::kIgnoreRange, 0, 0}, true},
                      FaultCase{"WrongContentRange", -1, {Fault::kWrongContentRange, 0, 0}, true},
                      FaultCase{"ResetInRange", 3, {Fault::kResetAfter, 7000, 0}, true},
                      FaultCase{"StallInRange", 3, {Fault::kStallAfter, 7000, 0}, true},
                      FaultCase{"ResetInFirstRange", 0, {Fault::kResetAfter, 5000, 0}, true},
                      FaultCase{"EveryAnswerReset", -1, {Fault::kResetAfter, 0, 0}, false},
                      FaultCase{"RangesNotFound", 1, {Fault::kNotFound, 0, 0}, true},
                      // Headers that libcurl reads otherwise than HTTP: it ends
                      // the header at a line that starts with a CR and delivers
                      // what follows as the body; it takes only the first line
                      // for the status line.
                      FaultCase{"HeaderEndsAtACrInRange", 3, {Fault::kCrLineInHeader, 0, 0}, true},
                      FaultCase{"HeaderEndsAtACr", -1, {Fault::kCrLineInHeader, 0, 0}, false},
                      FaultCase{"SecondStatusLine", -1, {Fault::kSecondStatusLine, 0, 0}, true}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

TEST_F(DownloadTest, StalledRangeResumesFromTheLastByteWritten) {
  const std::string body = RandomBytes(200000, 5);
  LoopbackServer server(body);
  server.SetBehaviourFor(1, {Fault::kStallAfter, 4321, 0});
  TaskParam params = Params(server.Url("/song.mp3"), Path("song.mp3"));
  params.ReceiveTimeoutMs = kStallTimeoutMs;
  ASSERT_TRUE(Run(params));

  EXPECT_EQ(ReadFile(Path("song.mp3")), body);
  const auto requests = server.Requests();
  ASSERT_GT(requests.size(), 10u);
  const int64_t stalledFrom = *requests[1].RangeStart();
  bool resumed = false;
  for (std::size_t i = 10; i < requests.size(); ++i) resumed = resumed || requests[i].RangeStart() == stalledFrom + 4321;
  EXPECT_TRUE(resumed) << "no request from " << stalledFrom + 4321;
}

TEST_F(DownloadTest, RangeGivenUpIsTakenByAConnectionThatFinishedItsOwn) {
  const std::string body = RandomBytes(100000, 9);
  LoopbackServer server(body);
  // The second range is refused until its connection gives up. The
  // whole-file answer pauses before the end of the first range until then,
  // so the first connection reaches the second range only once it is free.
  server.SetBehaviourFor(0, {Fault::kPauseAfter, 40000, 0});
  server.SetBehaviourForRange(50000, {Fault::kNotFound, 0, 0}, 1000);
  TaskParam params = Params(server.Url("/song.mp3"), Path("song.mp3"));
  params.ConnectionCount = 2;
  ASSERT_TRUE(AddTask(download_, params));
  ASSERT_TRUE(EventLog::Get().WaitForEvent(kEventConnectionFailed, kHangLimit, 2))
      << "the second connection never gave its range up";
  server.ReleaseAnswers();
  ASSERT_TRUE(EventLog::Get().WaitForEnd(kHangLimit));

  EXPECT_EQ(ReadFile(Path("song.mp3")), body);
  EXPECT_EQ(EventLog::Get().Last(kEventEnded)->value2, 1);
  const auto events = EventLog::Get().Events();
  const auto has = [&](int32_t code, int32_t connection, int32_t value) {
    return std::any_of(events.begin(), events.end(), [&](const RecordedEvent& e) {
      return e.code == code && e.connection == connection && (value < 0 || e.value == value);
    });
  };
  EXPECT_TRUE(has(kEventConnectionFailed, 2, 50000)) << "the second connection gave its range up";
  EXPECT_TRUE(has(kEventFurtherRange, 1, 50000)) << "the first one took it on";
  EXPECT_TRUE(has(kEventConnectionEnded, 1, 100000));
}

// A server that answers two requests at once and refuses the others with
// 503, as one does that limits the connections per address. The two it
// takes are held, so the third connection is refused each time it asks: it
// waits before each retry, longer each time, and gives its range up after
// the last one; the two then finish the file.
TEST_F(DownloadTest, RefusedConnectionWaitsLongerBeforeEachRetry) {
  const std::string body = RandomBytes(300000, 13);
  LoopbackServer server(body);
  server.LimitAnswersAtOnce(2);
  server.SetBehaviourFor(0, {Fault::kPauseAfter, 1000, 0});
  server.HoldAnswers(1);
  TaskParam params = Params(server.Url("/song.mp3"), Path("song.mp3"));
  params.ConnectionCount = 3;
  ASSERT_TRUE(AddTask(download_, params));
  ASSERT_TRUE(EventLog::Get().WaitForEvent(kEventConnectionFailed, kHangLimit))
      << "the refused connection never gave its range up";
  // Until the release, only the refused connection asks.
  const auto requests = server.Requests();
  server.ReleaseAnswers();
  ASSERT_TRUE(EventLog::Get().WaitForEnd(kHangLimit));

  EXPECT_TRUE(ReadFile(Path("song.mp3")) == body) << "the file differs from the server's";
  EXPECT_EQ(EventLog::Get().Last(kEventEnded)->value2, 1);
  std::vector<std::chrono::steady_clock::time_point> refused;
  for (const auto& request : requests) {
    if (request.refused) refused.push_back(request.arrived);
  }
  ASSERT_EQ(refused.size(), static_cast<std::size_t>(download::kMaxRetries + 1));
  for (std::size_t i = 1; i < refused.size(); ++i) {
    using std::chrono::microseconds;
    const auto gap = std::chrono::duration_cast<microseconds>(refused[i] - refused[i - 1]);
    const auto pause = std::chrono::duration_cast<microseconds>(download::kFirstRetryPause * (1 << (i - 1)));
    EXPECT_GE(gap.count(), pause.count()) << "microseconds before retry " << i;
  }
}

TEST_F(DownloadTest, SpeedLimitIsSharedByTheConnections) {
  const std::string body = RandomBytes(150000);
  LoopbackServer server(body);
  TaskParam params = Params(server.Url("/song.mp3"), Path("song.mp3"));
  params.SpeedLimit = 100000;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Run(params));
  EXPECT_EQ(ReadFile(Path("song.mp3")), body);
  // At most one read of 16 KiB goes before the limit holds.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1200ms);
}

TEST_F(DownloadTest, AnswerWithoutLengthEndsWithoutFile) {
  LoopbackServer server(RandomBytes(50000));
  server.SetBehaviour({Fault::kNoContentLength, 0, 0});
  ASSERT_TRUE(Run(Params(server.Url("/song.mp3"), Path("song.mp3"))));

  EXPECT_TRUE(FilesInDir().empty());
  const auto codes = EventLog::Get().Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), kEventStarted), 0);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), kEventDataReceived), 0);
  EXPECT_EQ(codes.back(), kEventEnded);
  EXPECT_EQ(EventLog::Get().Last(kEventEnded)->value2, 0);
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(DownloadTest, NotFoundFailsWithoutFile) {
  LoopbackServer server(RandomBytes(50000));
  server.SetBehaviour({Fault::kNotFound, 0, 0});
  ASSERT_TRUE(Run(Params(server.Url("/song.mp3"), Path("song.mp3"))));

  EXPECT_TRUE(FilesInDir().empty());
  const auto codes = EventLog::Get().Codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), kEventStarted), 0);
  EXPECT_EQ(codes.back(), kEventEnded);
  EXPECT_EQ(EventLog::Get().Last(kEventEnded)->value2, 0);
}

TEST_F(DownloadTest, ServerThatStopsServingLeavesAnIncompleteFileReportedAsFailed) {
  const std::string body = RandomBytes(100000, 3);
  LoopbackServer server(body);
  server.ServeThenFail(4);
  ASSERT_TRUE(Run(Params(server.Url("/song.mp3"), Path("song.mp3"))));

  const std::optional<RecordedEvent> end = EventLog::Get().Last(kEventEnded);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->value2, 0);
  EXPECT_LT(end->value, 100000);
  // Left at its full length, the missing parts as zero bytes.
  EXPECT_EQ(std::filesystem::file_size(Path("song.mp3")), 100000u);
}

TEST_F(DownloadTest, RequestsCarryRefererAndThePathAsWritten) {
  LoopbackServer server(RandomBytes(1000));
  // The path goes out as the address writes it, dot segments included (they
  // could name another resource once resolved); only blanks are escaped.
  struct Case {
    const char* path;
    const char* target;
    const char* referer;  // after the server's address
  } cases[] = {
      {"/media dir/my song.mp3", "/media%20dir/my%20song.mp3", "/media dir"},
      {"/a/b/../c/./x.mp3?q=1/2", "/a/b/../c/./x.mp3?q=1/2", "/a/b/../c/./x.mp3?q=1"},
      {"/../up/.././x.mp3", "/../up/.././x.mp3", "/../up/../."},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.path);
    std::filesystem::remove(Path("song.mp3"));
    EventLog::Get().Reset(&download_);
    ASSERT_TRUE(Run(Params(server.Url(c.path), Path("song.mp3"))));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), i + 1);
    EXPECT_EQ(requests[i].requestLine, std::string("GET ") + c.target + " HTTP/1.1");
    EXPECT_EQ(requests[i].Header("Referer"), server.Url(c.referer));
  }

  // A Referer that is given is sent as it is.
  std::filesystem::remove(Path("song.mp3"));
  EventLog::Get().Reset(&download_);
  TaskParam params = Params(server.Url("/a.mp3"), Path("song.mp3"));
  params.Referer = std::string("http://share.example/page?id=1");
  ASSERT_TRUE(Run(params));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), std::size(cases) + 1);
  EXPECT_EQ(requests.back().Header("Referer"), "http://share.example/page?id=1");
}

// A server that takes the connection but never answers: the wait for the
// reply's header is the receive time-out, not the connect time-out on top.
TEST_F(DownloadTest, SilentServerTimesOutOnTheReceiveTimeOut) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener, 64), 0);  // the kernel accepts; nobody answers
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/song.mp3";

  TaskParam params = Params(url, Path("song.mp3"));
  params.ConnectTimeoutMs = 20000;
  params.ReceiveTimeoutMs = 200;
  const auto start = std::chrono::steady_clock::now();
  // Each attempt waits 200 ms; the connect time-out on top would take minutes.
  EXPECT_TRUE(Run(params, std::chrono::seconds(15)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(EventLog::Get().Codes().back(), kEventEnded);
  EXPECT_FALSE(std::filesystem::exists(Path("song.mp3")));
  close(listener);
}

TEST_F(DownloadTest, DerivedRefererCarriesNoLogin) {
  const std::string body = RandomBytes(1000);
  LoopbackServer server(body);
  const std::string url = "http://user:secret@127.0.0.1:" + std::to_string(server.Port()) + "/dir/a.mp3";
  ASSERT_TRUE(Run(Params(url, Path("song.mp3"))));
  EXPECT_EQ(ReadFile(Path("song.mp3")), body);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Header("Referer"), server.Url("/dir"));
}

TEST_F(DownloadTest, TextsLoseTheirLineBreaks) {
  const std::string body = RandomBytes(3000);
  LoopbackServer server(body);
  TaskParam params = Params(server.Url("/me\r\ndia/so\nng.mp3"), Path("so\r\nng.mp3"));
  params.Referer = std::string("http://x.example/\r\nX-Injected: 1");
  ASSERT_TRUE(Run(params));

  EXPECT_EQ(FilesInDir(), std::vector<std::string>{"song.mp3"});
  EXPECT_EQ(ReadFile(Path("song.mp3")), body);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/media/song.mp3");
  EXPECT_EQ(requests[0].Header("Referer"), "http://x.example/X-Injected: 1");
  EXPECT_FALSE(requests[0].Header("X-Injected"));
}

TEST_F(DownloadTest, ProxyGetsTheWholeAddress) {
  const std::string body = RandomBytes(2000);
  LoopbackServer proxy(body);
  TaskParam params = Params("http://media.invalid/dir/./x/../a b.mp3", Path("song.mp3"));
  params.ProxyServer = "127.0.0.1:" + std::to_string(proxy.Port());
  ASSERT_TRUE(Run(params));

  EXPECT_EQ(ReadFile(Path("song.mp3")), body);
  const auto requests = proxy.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].requestLine, "GET http://media.invalid/dir/./x/../a%20b.mp3 HTTP/1.1");
}

TEST_F(DownloadTest, RefusalsLeaveNoTraceAndRaiseNoEvent) {
  LoopbackServer server(RandomBytes(1000));
  const std::string port = std::to_string(server.Port());
  const std::vector<Text> refused = {
      std::nullopt,
      std::string(),
      "https://127.0.0.1:" + port + "/a.mp3",
      "HTTPS://127.0.0.1:" + port + "/a.mp3",
      "gopher://127.0.0.1:" + port + "/a.mp3",
      "file:///etc/hostname",
      " http://127.0.0.1:" + port + "/a.mp3",
      "http://127.0.0.1:" + port,
      "http:///a.mp3",
      "\r\n",
  };
  for (const Text& url : refused) {
    TaskParam params = Params("", Path("a.mp3"));
    params.Url = url;
    EXPECT_FALSE(AddTask(download_, params)) << (url ? *url : "(missing)");
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(EventLog::Get().Events().empty());
  EXPECT_TRUE(FilesInDir().empty());
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(DownloadTest, SecondTaskIsRefusedWhileOneRuns) {
  const std::string body = RandomBytes(40000);
  LoopbackServer server(body);
  // Held until the second task has been refused: the first one runs until
  // then however slow the machine, and makes its file only after the record
  // has changed.
  server.HoldAnswers();
  TaskParam first = Params(server.Url("/first.mp3"), Path("first.mp3"));
  first.ConnectionCount = 1;
  ASSERT_TRUE(AddTask(download_, first));
  // The record changes after AddTask; the running task keeps its copy.
  first.SavePath = Path("changed.mp3");
  EXPECT_FALSE(AddTask(download_, Params(server.Url("/second.mp3"), Path("second.mp3"))));
  server.ReleaseAnswers();
  ASSERT_TRUE(EventLog::Get().WaitForEnd(kHangLimit));

  EXPECT_EQ(FilesInDir(), std::vector<std::string>{"first.mp3"});
  EXPECT_EQ(ReadFile(Path("first.mp3")), body);
  for (const auto& request : server.Requests()) EXPECT_EQ(request.target, "/first.mp3");
  ASSERT_TRUE(WaitUntilFree());
  EXPECT_TRUE(AddTask(download_, Params(server.Url("/second.mp3"), Path("second.mp3")))) << "free again after the end";
}

TEST_F(DownloadTest, CapitalSchemeIsAccepted) {
  LoopbackServer server(RandomBytes(500));
  ASSERT_TRUE(Run(Params("HTTP://127.0.0.1:" + std::to_string(server.Port()) + "/a.mp3", Path("a.mp3"))));
  EXPECT_EQ(EventLog::Get().Last(kEventEnded)->value2, 1);
}

TEST_F(DownloadTest, StreamingAddressesEndAtOnceWithoutFile) {
  for (const char* url : {"mms://127.0.0.1/a.asf", "MMST://127.0.0.1/a.asf", "rtsp://127.0.0.1/a.rm"}) {
    EventLog::Get().Reset(&download_);
    ASSERT_TRUE(Run(Params(url, Path("a.mp3")))) << url;
    EXPECT_EQ(EventLog::Get().Codes(), std::vector<int32_t>{kEventEnded}) << url;
    EXPECT_EQ(EventLog::Get().Last(kEventEnded)->value2, 0);
  }
  EXPECT_TRUE(FilesInDir().empty());
}

TEST_F(DownloadTest, StopReturnsWithinTheStopWait) {
  const std::string body = RandomBytes(2000000);
  LoopbackServer server(body);
  server.SetBehaviour({Fault::kNone, 0, 100000});
  // The first answer comes; the ranges' answers are held, so the task still
  // runs at the stop however slow the machine.
  server.HoldAnswers(1);
  TaskParam params = Params(server.Url("/song.mp3"), Path("song.mp3"));
  params.StopWaitMs = 300;
  ASSERT_TRUE(AddTask(download_, params));
  ASSERT_TRUE(EventLog::Get().WaitForEvent(kEventDataReceived, kHangLimit));

  const auto before = std::chrono::steady_clock::now();
  DownloadDestruct(download_);
  const auto took = std::chrono::steady_clock::now() - before;
  // A stop that waited for the held connections would wait for their 20 s
  // receive time-out.
  EXPECT_LT(took, 300ms + 5s);
  EXPECT_FALSE(HasTask(download_));
  EXPECT_EQ(GetDoneLength(download_), 0);

  // The task thread still ends the task, as a failure.
  ASSERT_TRUE(EventLog::Get().WaitForEnd(kHangLimit));
  EXPECT_EQ(EventLog::Get().Last(kEventEnded)->value2, 0);
  EXPECT_EQ(EventLog::Get().Codes().back(), kEventEnded);
  EXPECT_EQ(std::filesystem::file_size(Path("song.mp3")), body.size());
}

// The event handler asks for the bytes done at every block: that must not
// wait for the lock that every connection takes to record its block.
TEST_F(DownloadTest, BytesDoneAreReadWithoutTheLockThatTheConnectionsTake) {
  const std::string body = RandomBytes(400000);
  LoopbackServer server(body);
  // The ranges' answers are held until the end of the test, so the task is
  // still there to be looked at after its first block.
  server.HoldAnswers(1);
  ASSERT_TRUE(AddTask(download_, Params(server.Url("/song.mp3"), Path("song.mp3"))));
  ASSERT_TRUE(EventLog::Get().WaitForEvent(kEventDataReceived, kHangLimit));

  std::shared_ptr<DownloadTask> task;
  {
    std::lock_guard<std::mutex> lock(download_.shared->mutex);
    task = download_.shared->task;
  }
  ASSERT_NE(task, nullptr);
  std::future<int32_t> done;
  {
    std::lock_guard<std::mutex> held(task->mutex);  // as a connection holds it while recording a block
    done = std::async(std::launch::async, [this] { return GetDoneLength(download_); });
    // Ready as soon as the thread has run; waiting for the lock, never.
    EXPECT_EQ(done.wait_for(std::chrono::seconds(10 * kSlowdown)), std::future_status::ready);
  }
  EXPECT_GT(done.get(), 0);
  server.ReleaseAnswers();
  ASSERT_TRUE(EventLog::Get().WaitForEnd(kHangLimit));
}

TEST_F(DownloadTest, ObjectMayGoWhileEventsAreStillDelivered) {
  const std::string body = RandomBytes(400000);
  LoopbackServer server(body);
  auto download = std::make_unique<Download>();
  // A slow handler: the blocks queue up behind it. The ranges' answers are
  // held, so the task still runs when the object goes, and its connections'
  // and its own end events come after.
  EventLog::Get().Reset(nullptr, 0, 20ms);
  server.HoldAnswers(1);
  TaskParam params = Params(server.Url("/song.mp3"), Path("song.mp3"));
  params.ReceiveBlockSize = 4096;
  ASSERT_TRUE(AddTask(*download, params));
  ASSERT_TRUE(EventLog::Get().WaitForEvent(kEventDataReceived, kHangLimit));
  DownloadDestruct(*download);
  download.reset();
  ASSERT_TRUE(EventLog::Get().WaitForEnd(kHangLimit));
  EXPECT_EQ(EventLog::Get().Codes().back(), kEventEnded);
}

TEST_F(DownloadTest, FolderTakesTheOfferedNameAsOneComponent) {
  struct Case {
    const char* extraHeader;
    const char* path;
    const char* expected;  // nullptr: no file
  };
  const Case cases[] = {
      {"", "/dir/a%20b+c.mp3?x=1", "a b c.mp3"},
      {"Content-Disposition: attachment; filename=\"../../evil.mp3\"\r\n", "/x.mp3", "evil.mp3"},
      {"Content-Disposition: attachment; filename=sub%2Fname.mp3\r\n", "/x.mp3", "sub%2Fname.mp3"},
      {"", "/dir/..%2F..%2Fup.mp3", "up.mp3"},
      {"Content-Disposition: attachment; filename=\"..\"\r\n", "/x.mp3", nullptr},
  };
  LoopbackServer server(RandomBytes(700));
  for (const Case& c : cases) {
    const std::filesystem::path folder = dir_ / "inner";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    EventLog::Get().Reset(&download_);
    server.SetExtraHeaders(c.extraHeader);
    ASSERT_TRUE(Run(Params(server.Url(c.path), folder.string() + "/")));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    if (c.expected) {
      EXPECT_EQ(names, std::vector<std::string>{c.expected}) << c.path;
    } else {
      EXPECT_TRUE(names.empty()) << c.path;
    }
    EXPECT_EQ(FilesInDir(), std::vector<std::string>{"inner"}) << "nothing lands outside the folder";
  }
}
