// FTP downloads from Debian's pyftpdlib on loopback: ranges through REST,
// and the login from the address, from the fields, or anonymous.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/download/fixture.h"
#include "tests/support/child_process.h"

using namespace std::chrono_literals;

namespace {

uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

bool Accepts(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return ok;
}

// The first Python that has pyftpdlib, or empty.
std::string PythonWithFtpServer() {
  for (const char* python : {"/usr/bin/python3", "python3"}) {
    const std::string command = std::string(python) + " -c 'import pyftpdlib' >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) return python;
  }
  return {};
}

// An FTP server on 127.0.0.1 run by `command`, in which each "PORT" stands
// for the free port chosen; stopped when this goes.
class FtpServer {
 public:
  explicit FtpServer(std::vector<std::string> command) : port_(FreePort()) {
    for (std::string& a : command) {
      if (a == "PORT") a = std::to_string(port_);
    }
    started_ = process_.Start(std::move(command), {}, {.errorsToOutput = true});
    // Python takes its time to start on a busy machine: wait until the
    // server takes connections or has ended, within a bound that only a hang
    // reaches.
    const auto end = std::chrono::steady_clock::now() + kHangLimit;
    while (started_ && !Accepts(port_) && std::chrono::steady_clock::now() < end) {
      if (process_.WaitForExit(50ms)) started_ = false;
    }
  }
  // pyftpdlib's own server serving `root`: anonymous, or only `user`.
  static std::vector<std::string> Plain(const std::string& python, const std::string& root, const std::string& user,
                                        const std::string& password) {
    std::vector<std::string> command = {python, "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", "PORT", "-d", root};
    if (!user.empty()) command.insert(command.end(), {"-u", user, "-P", password});
    return command;
  }
  bool Ready() const { return started_ && Accepts(port_); }
  uint16_t Port() const { return port_; }

 private:
  uint16_t port_;
  ChildProcess process_;  // stopped when this goes
  bool started_ = false;
};

// A pyftpdlib server that writes each USER and PASS line it receives to a
// file, one a line, as it came (an empty name leaves "USER "). It lets in
// anonymous users with any password and "melq" with an empty one, and
// refuses a failed login at once.
constexpr char kRecordingFtpServer[] = R"(
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

root, record, port = sys.argv[1], sys.argv[2], int(sys.argv[3])

class Recording(FTPHandler):
    auth_failed_timeout = 0

    def pre_process_command(self, line, cmd, arg):
        if cmd in ("USER", "PASS"):
            with open(record, "a") as out:
                out.write(line + "\n")
        FTPHandler.pre_process_command(self, line, cmd, arg)

authorizer = DummyAuthorizer()
authorizer.add_anonymous(root)
authorizer.add_user("melq", "", root)
Recording.authorizer = authorizer
FTPServer(("127.0.0.1", port), Recording).serve_forever()
)";

// A pyftpdlib server for anonymous users that writes each REST line it
// receives to a file, one a line, and answers with one of two faults. The
// sessions count from their login, which the test's probes for a listening
// server never reach: the first is the first connection's, the second a
// range connection's, as those start once the first has data.
// - "stray": the second session gets an unasked "226 Transfer complete."
//   just before its SIZE reply, as pyftpdlib itself sends on a busy machine
//   when its event loop hands the hang-up of a data connection that has just
//   closed to a new one that got the same descriptor. The client reads the
//   226 for the SIZE reply, and the SIZE reply for the reply to REST.
// - "refuse": REST is refused for good. The refusals wait until the first
//   session has gone: its stream has then stopped at the end of its own
//   range, as the others are held, and leaves them to a fallback.
constexpr char kRestFtpServer[] = R"(
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

root, record, mode, port = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
logins = 0
first = None
held = []

class Scripted(FTPHandler):
    stray = False

    def on_login(self, username):
        global logins, first
        logins += 1
        if logins == 1:
            first = self
        self.stray = mode == "stray" and logins == 2

    def on_disconnect(self):
        global first
        if self is first:
            first = None
            for session in held:
                if session.connected:
                    session.respond("502 REST not implemented.")
            held.clear()

    def ftp_SIZE(self, path):
        if self.stray:
            self.stray = False
            self.respond("226 Transfer complete.")
        FTPHandler.ftp_SIZE(self, path)

    def ftp_REST(self, line):
        with open(record, "a") as out:
            out.write("REST " + line + "\n")
        if mode != "refuse":
            FTPHandler.ftp_REST(self, line)
        elif first is not None:
            held.append(self)
        else:
            self.respond("502 REST not implemented.")

authorizer = DummyAuthorizer()
authorizer.add_anonymous(root)
Scripted.authorizer = authorizer
FTPServer(("127.0.0.1", port), Scripted).serve_forever()
)";

class FtpDownloadTest : public DownloadTest {
 protected:
  void SetUp() override {
    DownloadTest::SetUp();
    python_ = PythonWithFtpServer();
    if (python_.empty()) GTEST_SKIP() << "python3 with pyftpdlib is not installed";
    root_ = dir_ / "served";
    std::filesystem::create_directory(root_);
    std::filesystem::create_directory(dir_ / "saved");
  }
  std::string Serve(const std::string& name, std::size_t size) {
    const std::string body = RandomBytes(size, static_cast<unsigned>(size));
    std::ofstream((root_ / name).string(), std::ios::binary) << body;
    return body;
  }
  std::string Saved(const std::string& name) const { return (dir_ / "saved" / name).string(); }
  int Connections() {
    const auto codes = EventLog::Get().Codes();
    return static_cast<int>(std::count(codes.begin(), codes.end(), kEventConnectionStarted));
  }

  std::string python_;
  std::filesystem::path root_;
};

}  // namespace

TEST_F(FtpDownloadTest, AnonymousDownloadUsesRanges) {
  const std::string body = Serve("song.mp3", 150000);
  const std::string small = Serve("small.mp3", 5000);
  FtpServer server(FtpServer::Plain(python_, root_.string(), "", ""));
  ASSERT_TRUE(server.Ready());
  const std::string base = "ftp://127.0.0.1:" + std::to_string(server.Port());

  ASSERT_TRUE(Run(Params(base + "/song.mp3", Saved("song.mp3"))));
  EXPECT_EQ(ReadFile(Saved("song.mp3")), body);
  EXPECT_EQ(EventLog::Get().Last(kEventEnded)->value2, 1);
  EXPECT_EQ(EventLog::Get().Last(kEventEnded)->doneLength, 150000);
  EXPECT_EQ(Connections(), 10) << "events: " << testing::PrintToString(EventLog::Get().Codes());

  EventLog::Get().Reset(&download_);
  ASSERT_TRUE(Run(Params(base + "/small.mp3", Saved("small.mp3"))));
  EXPECT_EQ(ReadFile(Saved("small.mp3")), small);
  EXPECT_EQ(Connections(), 1);
}

TEST_F(FtpDownloadTest, OnlyARefusalOfRestTurnsTheRangesOff) {
  const std::string body = Serve("song.mp3", 150000);
  const std::string record = (dir_ / "rests.txt").string();
  struct Case {
    const char* mode;
    bool rangesOff;
  } cases[] = {
      // The connection that read another command's reply for the reply to
      // REST failed that attempt, and no more: it asks again, the ranges
      // stay on, and no connection gives up.
      {"stray", false},
      // The range connections take the no and give their ranges up; one
      // more connection fetches the whole file for the ranges left.
      {"refuse", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::filesystem::remove(record);
    FtpServer server({python_, "-c", kRestFtpServer, root_.string(), record, c.mode, "PORT"});
    ASSERT_TRUE(server.Ready());
    EventLog::Get().Reset(&download_);
    const std::string saved = Saved(std::string(c.mode) + ".mp3");
    ASSERT_TRUE(Run(Params("ftp://127.0.0.1:" + std::to_string(server.Port()) + "/song.mp3", saved)));

    EXPECT_TRUE(ReadFile(saved) == body) << "the file differs from the server's";
    EXPECT_EQ(EventLog::Get().Last(kEventEnded)->value2, 1);
    // pyftpdlib on a busy machine now and then sends a stray reply of its
    // own, as the script does, which costs a connection an attempt: how
    // often REST comes, and at which offsets, is the server's race. Whether
    // the ranges went off is not.
    std::vector<std::string> rests;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) rests.push_back(line);
    const auto codes = EventLog::Get().Codes();
    const std::string seen =
        "REST commands: " + testing::PrintToString(rests) + "\nevents: " + testing::PrintToString(codes);
    const auto failed = std::count(codes.begin(), codes.end(), kEventConnectionFailed);
    EXPECT_EQ(Connections(), c.rangesOff ? 11 : 10) << "a fallback connection only once the ranges are off\n" << seen;
    if (c.rangesOff) {
      EXPECT_GE(failed, 1) << seen;
    } else {
      EXPECT_EQ(failed, 0) << seen;
    }
  }
}

TEST_F(FtpDownloadTest, LoginFromTheAddressOrTheFields) {
  const std::string body = Serve("song.mp3", 60000);
  FtpServer server(FtpServer::Plain(python_, root_.string(), "melq", "s3cret"));
  ASSERT_TRUE(server.Ready());
  const std::string port = std::to_string(server.Port());

  // Written in the address: it wins over the fields.
  ASSERT_TRUE(Run(Params("ftp://melq:s3cret@127.0.0.1:" + port + "/song.mp3", Saved("a.mp3"))));
  EXPECT_EQ(ReadFile(Saved("a.mp3")), body);

  EventLog::Get().Reset(&download_);
  TaskParam params = Params("ftp://127.0.0.1:" + port + "/song.mp3", Saved("b.mp3"));
  params.FtpUser = std::string("melq");
  params.FtpPassword = std::string("s3cret");
  ASSERT_TRUE(Run(params));
  EXPECT_EQ(ReadFile(Saved("b.mp3")), body);
}

TEST_F(FtpDownloadTest, MissingLoginFieldsAreAnonymousAndEmptyOnesAreSentEmpty) {
  const std::string body = Serve("song.mp3", 6000);  // one connection: one login
  const std::string record = (dir_ / "logins.txt").string();
  FtpServer server({python_, "-c", kRecordingFtpServer, root_.string(), record, "PORT"});
  ASSERT_TRUE(server.Ready());
  const std::string address = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/song.mp3";
  const std::string defaultPass = std::string("PASS ") + kAnonymousFtpPassword;

  struct Case {
    const char* what;
    Text user;
    Text password;
    std::vector<std::string> lines;  // what the server received
    bool loggedIn;
  } cases[] = {
      {"both missing", std::nullopt, std::nullopt, {"USER anonymous", defaultPass}, true},
      {"user missing, password empty", std::nullopt, std::string(), {"USER anonymous", "PASS "}, true},
      // The server refuses an empty name before it asks for a password.
      {"user empty, password missing", std::string(), std::nullopt, {"USER "}, false},
      {"user given, password missing", std::string("melq"), std::nullopt, {"USER melq", defaultPass}, false},
      {"user given, password empty", std::string("melq"), std::string(), {"USER melq", "PASS "}, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(record);
    EventLog::Get().Reset(&download_);
    const std::string saved = Saved(std::to_string(++n) + ".mp3");
    TaskParam params = Params(address, saved);
    params.FtpUser = c.user;
    params.FtpPassword = c.password;
    ASSERT_TRUE(Run(params));

    std::vector<std::string> lines;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(EventLog::Get().Last(kEventEnded)->value2, c.loggedIn ? 1 : 0);
    if (c.loggedIn) {
      EXPECT_TRUE(ReadFile(saved) == body) << "the file differs from the server's";
    } else {
      EXPECT_FALSE(std::filesystem::exists(saved));
    }
  }
}
