// The libcurl transport against the scripted test server of tests/servers,
// started once for the suite on a loopback port.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/http_transport.h"
#include "testing/test_program.h"

namespace kiro::platform {
namespace {

class CurlTransportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    Result<std::string> python = testing::FindTestProgram("python3");
    if (!python.ok()) return;
    const std::string port_file =
        ::testing::TempDir() + "kiro-http-test-" +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".port";
    Result<std::unique_ptr<ChildProcess>> child = ChildProcess::Start(
        {python.value(), std::string(KIRO_SOURCE_DIR) + "/tests/servers/http_test_server.py",
         "--port-file", port_file});
    if (!child.ok()) return;
    server_ = std::move(child).value().release();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline && server_->Running()) {
      // The server writes the file whole, under its final name.
      Result<std::string> ready = ReadSmallFile(port_file, 64);
      if (ready.ok()) {
        port_ = std::stoi(ready.value());
        (void)RemoveFile(port_file);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    if (port_ == 0) GTEST_SKIP() << "the test server did not start (python3 missing?)";
  }

  static std::string Authority() { return "127.0.0.1:" + std::to_string(port_); }
  static std::string Url(const std::string& path) { return "http://" + Authority() + path; }

  static ChildProcess* server_;
  static int port_;
  std::unique_ptr<HttpTransport> transport_ = HttpTransport::Create({});
};

ChildProcess* CurlTransportTest::server_ = nullptr;
int CurlTransportTest::port_ = 0;

// Nothing but HTTP and HTTPS is reachable from a URL the agent is given,
// neither directly nor by a redirect, whatever else the library could speak.
TEST_F(CurlTransportTest, OnlyHttpAndHttpsAreReachable) {
  const std::string other_port = std::to_string(port_);
  for (const std::string& url : std::vector<std::string>{
           "file:///etc/hostname", "ftp://127.0.0.1:" + other_port + "/", "FILE:///etc/hostname",
           "dict://127.0.0.1:" + other_port + "/d", "gopher://127.0.0.1:" + other_port + "/",
           "telnet://127.0.0.1:" + other_port, "ldap://127.0.0.1:" + other_port + "/"}) {
    HttpRequest r;
    r.url = url;
    HttpResult got = transport_->Send(r);
    ASSERT_FALSE(got.ok()) << url;
    EXPECT_EQ(got.failure().phase, HttpPhase::kUrl) << url;
    EXPECT_EQ(got.error().Text().rfind("unusable URL: ", 0), 0u) << got.error().Text();
  }

  for (const std::string& target :
       std::vector<std::string>{"file:///etc/hostname", "ftp://127.0.0.1:" + other_port + "/x",
                                "dict://127.0.0.1:" + other_port + "/d"}) {
    HttpRequest r;
    r.url = Url("/to?" + target);
    r.max_redirects = 10;
    HttpResult got = transport_->Send(r);
    ASSERT_FALSE(got.ok()) << target;
    EXPECT_EQ(got.failure().phase, HttpPhase::kUrl) << got.error().Text();
    // Not followed when redirects are not asked for: the redirect is the answer.
    r.max_redirects = 0;
    got = transport_->Send(r);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(got.value().status, 302);
    EXPECT_EQ(got.value().Header("Location"), target);
  }

  HttpRequest followed;
  followed.url = Url("/to?" + Url("/redirect/1"));
  followed.max_redirects = 10;
  HttpResult got = transport_->Send(followed);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got.value().body, "landed");
}

TEST_F(CurlTransportTest, RedirectLimitAndMethod) {
  HttpRequest r;
  r.url = Url("/redirect/12");
  r.max_redirects = 10;
  HttpResult got = transport_->Send(r);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.failure().phase, HttpPhase::kRedirect);
  EXPECT_EQ(got.error().Text(), "stopped after 10 redirects");

  r.method = "PUT";
  got = transport_->Send(r);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.failure().phase, HttpPhase::kSetup);
  EXPECT_EQ(got.error().Text(), "unsupported HTTP method \"PUT\"");
}

// Where a request stopped is a fact of the failure; the text follows it.
TEST_F(CurlTransportTest, FailuresKeepConnectAndReadApart) {
  const std::string remote = "->" + Authority() + ": ";
  for (const char* path : {"/close", "/reset"}) {
    HttpRequest r;
    r.url = Url(path);
    HttpResult got = transport_->Send(r);
    ASSERT_FALSE(got.ok()) << path;
    const std::string text = got.error().Text();
    EXPECT_EQ(got.failure().phase, HttpPhase::kRead) << text;
    EXPECT_TRUE(got.failure().BrokeEstablishedConnection()) << text;
    EXPECT_EQ(text.rfind("read tcp 127.0.0.1:", 0), 0u) << text;
    EXPECT_NE(text.find(remote), std::string::npos) << text;
  }

  // Port 1 of the loopback address: nobody listens.
  HttpRequest refused;
  refused.url = "http://127.0.0.1:1/";
  refused.connect_timeout_ms = 2000;
  HttpResult got = transport_->Send(refused);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.failure().phase, HttpPhase::kConnect);
  EXPECT_FALSE(got.failure().BrokeEstablishedConnection());
  EXPECT_EQ(got.error().Text().rfind("dial tcp 127.0.0.1:1: ", 0), 0u) << got.error().Text();

  refused.proxy = "http://127.0.0.1:1";
  refused.url = "http://api.test/";
  got = transport_->Send(refused);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.failure().phase, HttpPhase::kProxy);
  EXPECT_EQ(got.error().Text().rfind("proxyconnect tcp 127.0.0.1:1: ", 0), 0u)
      << got.error().Text();
}

TEST_F(CurlTransportTest, OverallTimeLimitAndConnectionAge) {
  HttpRequest hang;
  hang.url = Url("/hang");
  hang.timeout_ms = 300;
  HttpResult got = transport_->Send(hang);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.failure().deadline, HttpDeadline::kOverall);
  EXPECT_FALSE(got.failure().BrokeEstablishedConnection());
  EXPECT_EQ(got.error().Text(), "request to " + Authority() + " timed out after 300 ms");

  HttpRequest stall;
  stall.url = Url("/stall");
  stall.timeout_ms = 300;
  got = transport_->Send(stall);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got.value().body, "0123456789");
  EXPECT_EQ(got.value().body_error.Text(), "request to " + Authority() + " timed out after 300 ms");

  HttpRequest aged;
  aged.url = Url("/hang");
  aged.timeout_ms = 5000;
  aged.max_connection_age_ms = 300;
  got = transport_->Send(aged);
  ASSERT_FALSE(got.ok());
  const std::string text = got.error().Text();
  EXPECT_EQ(got.failure().deadline, HttpDeadline::kConnectionAge);
  EXPECT_TRUE(got.failure().BrokeEstablishedConnection());
  EXPECT_EQ(text.rfind("read tcp 127.0.0.1:", 0), 0u) << text;
  EXPECT_NE(text.find(": i/o timeout (connection open for 300 ms)"), std::string::npos) << text;
}

}  // namespace
}  // namespace kiro::platform
