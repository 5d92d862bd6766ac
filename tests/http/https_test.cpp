#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/http_reader.h"
#include "tests/support/raw_server.h"

namespace fs = std::filesystem;

namespace {

// Runs a shell command quietly; true when it succeeded.
bool RunQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// An https server on 127.0.0.1 with the given certificate, serving "/page".
class TlsServer {
 public:
  TlsServer(const fs::path& cert, const fs::path& key) : server_(cert.c_str(), key.c_str()) {
    // The handler runs on the listening thread, so the count is atomic for served() to read from
    // the test thread.
    server_.Get("/page", [this](const httplib::Request&, httplib::Response& response) {
      ++served_;
      response.set_content("secure page", "text/html");
    });
    // Binding before the thread starts makes the port known at once; valid() takes a port that
    // isn't positive as a failed bind.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~TlsServer() {
    // stop() ends listen_after_bind so that join() can return.
    server_.stop();
    thread_.join();
  }
  bool valid() { return server_.is_valid() && port_ > 0; }
  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  int served() const { return served_; }

 private:
  httplib::SSLServer server_;
  int port_ = -1;
  std::atomic<int> served_{0};
  std::thread thread_;
};

// A certificate authority made for this run, a server certificate that it
// signed for 127.0.0.1, and a self-signed certificate for the same address.
class HttpsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/melquin-tls-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const std::string d = dir_.string() + "/";
    // Shared by the three key-making commands: a new P-256 key, stored unencrypted, valid for two
    // days.
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";
    std::ofstream(d + "server.ext") << "subjectAltName=IP:127.0.0.1\n"
                                    << "basicConstraints=CA:FALSE\n"
                                    << "extendedKeyUsage=serverAuth\n";
    ASSERT_TRUE(RunQuietly("openssl req -x509" + key + " -subj /CN=Melquin-Test-CA -keyout " + d + "ca.key -out " + d +
                    "ca.pem"));
    ASSERT_TRUE(RunQuietly("openssl req" + key + " -subj /CN=127.0.0.1 -keyout " + d + "server.key -out " + d +
                    "server.csr"));
    ASSERT_TRUE(RunQuietly("openssl x509 -req -days 2 -in " + d + "server.csr -CA " + d + "ca.pem -CAkey " + d +
                    "ca.key -CAcreateserial -extfile " + d + "server.ext -out " + d + "server.pem"));
    // Self-signed under the same name, so it differs from server.pem only in having no trusted
    // signer.
    ASSERT_TRUE(RunQuietly("openssl req -x509" + key + " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                    d + "self.key -out " + d + "self.pem"));
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  static HttpReadOptions TrustingTheTestCa() {
    HttpReadOptions options;
    options.caFile = (dir_ / "ca.pem").string();
    options.connectTimeoutMs = 5000;
    options.stallTimeoutMs = 5000;
    return options;
  }

  static fs::path dir_;
};

fs::path HttpsTest::dir_;

}  // namespace

TEST_F(HttpsTest, FetchesAPageWhoseCertificateTheTrustedAuthoritySigned) {
  TlsServer server(dir_ / "server.pem", dir_ / "server.key");
  ASSERT_TRUE(server.valid());
  EXPECT_EQ(HttpReadFile(server.Url("/page"), TrustingTheTestCa()), "secure page");

  // Reached through a redirect from plain http as well.
  RawServer plain([&](const std::string&) {
    return RawServer::Reply{HttpAnswer("302 Found", "", "Location: " + server.Url("/page") + "\r\n")};
  });
  EXPECT_EQ(HttpReadFile(plain.Url("/share"), TrustingTheTestCa()), "secure page");
  // One request from each fetch above, because the redirect was followed to this same server.
  EXPECT_EQ(server.served(), 2);
}

TEST_F(HttpsTest, RefusesACertificateThatNoTrustedAuthoritySigned) {
  {
    // The system's store does not hold the test authority.
    TlsServer server(dir_ / "server.pem", dir_ / "server.key");
    ASSERT_TRUE(server.valid());
    HttpReadOptions systemStore = TrustingTheTestCa();
    systemStore.caFile.clear();
    EXPECT_EQ(HttpReadFile(server.Url("/page"), systemStore), Bytes());
    // Verification fails during the handshake, before any request reaches the handler.
    EXPECT_EQ(server.served(), 0);
  }
  TlsServer selfSigned(dir_ / "self.pem", dir_ / "self.key");
  ASSERT_TRUE(selfSigned.valid());
  EXPECT_EQ(HttpReadFile(selfSigned.Url("/page"), TrustingTheTestCa()), Bytes());
  EXPECT_EQ(selfSigned.served(), 0);
}
