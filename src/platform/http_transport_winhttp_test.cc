// The WinHTTP transport against a scripted server inside the test process.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/crypto.h"
#include "platform/http_transport.h"
#include "testing/win32_loopback_server.h"

namespace kiro::platform {
namespace {

using testing::Connection;
using testing::LoopbackServer;
using testing::ReceivedRequest;

// Answers every request with its own request line, so a test sees what went out.
bool EchoTarget(Connection& c, const ReceivedRequest& r) {
  return c.Answer(200, "OK", {{"X-Seen", r.method + " " + r.target}}, "hello");
}

class Recorder : public BodySink {
 public:
  Error Write(std::string_view chunk) override {
    if (fail_after != 0 && data.size() + chunk.size() > fail_after) {
      return Error::Plain("disk full");
    }
    data.append(chunk);
    return Error();
  }
  std::string data;
  size_t fail_after = 0;
};

int64_t MillisSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

TEST(WinHttpTransport, SendsTheRequestAsGivenAndReadsTheAnswer) {
  LoopbackServer server([](Connection& c, const ReceivedRequest&) {
    return c.Answer(201, "Made Here", {{"X-One", "1"}, {"Set-Cookie", "a=b"}, {"X-One", "2"}},
                    "the body");
  });
  ASSERT_NE(server.port(), 0);
  std::unique_ptr<HttpTransport> t = HttpTransport::Create({});
  HttpRequest r;
  r.method = "POST";
  r.url = server.Url("/p/a%2Fb?Signature=x%2By%3D&b=%E4%B8%AD");
  r.headers = {
      {"X-Zeta", "z"}, {"Content-Type", "application/x-www-form-urlencoded"}, {"X-Alpha", "a"}};
  r.body = "k=v&w=1";
  HttpResult got = t->Send(r);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  const HttpResponse& resp = got.value();
  EXPECT_EQ(resp.status, 201);
  EXPECT_EQ(resp.reason, "Made Here");
  EXPECT_EQ(resp.protocol, "HTTP/1.1");
  EXPECT_EQ(resp.body, "the body");
  EXPECT_TRUE(resp.body_error.ok());
  ASSERT_GE(resp.headers.size(), 3u);
  EXPECT_EQ(resp.Header("x-one"), "1");
  std::vector<std::string> ones;
  for (const HttpHeader& h : resp.headers) {
    if (h.name == "X-One") ones.push_back(h.value);
  }
  EXPECT_EQ(ones, (std::vector<std::string>{"1", "2"}));

  const std::vector<ReceivedRequest> seen = server.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/p/a%2Fb?Signature=x%2By%3D&b=%E4%B8%AD");
  EXPECT_EQ(seen[0].body, "k=v&w=1");
  EXPECT_EQ(seen[0].Header("Content-Length"), "7");
  EXPECT_EQ(seen[0].Header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  std::vector<std::string> ours;
  for (const HttpHeader& h : seen[0].headers) {
    if (h.name.rfind("X-", 0) == 0 || h.name == "Content-Type") ours.push_back(h.name);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"X-Zeta", "Content-Type", "X-Alpha"}));
  // Nothing of WinHTTP's own on top of what the caller asked for.
  EXPECT_EQ(seen[0].Header("User-Agent"), "");
  EXPECT_EQ(seen[0].Header("Accept"), "");

  // The cookie the server set is not sent back.
  ASSERT_TRUE(t->Send(r).ok());
  ASSERT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(server.Requests()[1].Header("Cookie"), "");
}

TEST(WinHttpTransport, HeadHasNoBodyAndLaterRequestsReuseTheConnection) {
  LoopbackServer server([](Connection& c, const ReceivedRequest& r) {
    if (r.method == "HEAD") {
      return c.Send(
          "HTTP/1.1 200 OK\r\nLast-Modified: Mon, 02 Jan 2006 15:04:05 GMT\r\n"
          "Content-Length: 12345\r\n\r\n");
    }
    return EchoTarget(c, r);
  });
  std::unique_ptr<HttpTransport> t = HttpTransport::Create({});
  HttpRequest head;
  head.method = "HEAD";
  head.url = server.Url("/soft/files/kiro.exe");
  HttpResult got = t->Send(head);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got.value().status, 200);
  EXPECT_EQ(got.value().Header("Last-Modified"), "Mon, 02 Jan 2006 15:04:05 GMT");
  EXPECT_EQ(got.value().body, "");
  EXPECT_TRUE(got.value().body_error.ok());

  HttpRequest get;
  get.url = server.Url("/first");
  ASSERT_TRUE(t->Send(get).ok());
  get.url = server.Url("/second");
  ASSERT_TRUE(t->Send(get).ok());
  const std::vector<ReceivedRequest> seen = server.Requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].connection, seen[1].connection);
}

TEST(WinHttpTransport, BodyCapAndSink) {
  const std::string big(100'000, 'b');
  LoopbackServer server(
      [&big](Connection& c, const ReceivedRequest&) { return c.Answer(200, "OK", {}, big); });
  std::unique_ptr<HttpTransport> t = HttpTransport::Create({});
  HttpRequest r;
  r.url = server.Url("/big");

  r.max_body_bytes = 1000;
  HttpResult capped = t->Send(r);
  ASSERT_TRUE(capped.ok()) << capped.error().Text();
  EXPECT_EQ(capped.value().status, 200);
  EXPECT_EQ(capped.value().body, big.substr(0, 1000));
  EXPECT_EQ(capped.value().body_error.Text(), "response body exceeds the limit of 1000 bytes");

  r.max_body_bytes = big.size();
  HttpResult exact = t->Send(r);
  ASSERT_TRUE(exact.ok());
  EXPECT_TRUE(exact.value().body_error.ok());
  EXPECT_EQ(exact.value().body, big);

  Recorder sink;
  r.sink = &sink;
  r.max_body_bytes = 10;  // a sink takes the whole body; the cap is for kept bodies
  HttpResult streamed = t->Send(r);
  ASSERT_TRUE(streamed.ok());
  EXPECT_TRUE(streamed.value().body_error.ok()) << streamed.value().body_error.Text();
  EXPECT_EQ(streamed.value().body, "");
  EXPECT_EQ(sink.data, big);

  Recorder failing;
  failing.fail_after = 50'000;
  r.sink = &failing;
  HttpResult refused = t->Send(r);
  ASSERT_TRUE(refused.ok());
  EXPECT_EQ(refused.value().body_error.Text(), "disk full");
  EXPECT_LE(failing.data.size(), 50'000u);
}

TEST(WinHttpTransport, RedirectsUpToTheLimit) {
  LoopbackServer server([](Connection& c, const ReceivedRequest& r) {
    const std::string prefix = "/r/";
    if (r.target.rfind(prefix, 0) == 0) {
      const int n = std::stoi(r.target.substr(prefix.size()));
      if (n > 0) return c.Answer(302, "Found", {{"Location", prefix + std::to_string(n - 1)}}, "");
    }
    return EchoTarget(c, r);
  });
  std::unique_ptr<HttpTransport> t = HttpTransport::Create({});
  HttpRequest r;

  r.url = server.Url("/r/3");
  r.max_redirects = 10;
  HttpResult followed = t->Send(r);
  ASSERT_TRUE(followed.ok()) << followed.error().Text();
  EXPECT_EQ(followed.value().status, 200);
  EXPECT_EQ(followed.value().Header("X-Seen"), "GET /r/0");

  r.max_redirects = 0;
  HttpResult kept = t->Send(r);
  ASSERT_TRUE(kept.ok()) << kept.error().Text();
  EXPECT_EQ(kept.value().status, 302);
  EXPECT_EQ(kept.value().Header("Location"), "/r/2");

  r.url = server.Url("/r/12");
  r.max_redirects = 10;
  HttpResult endless = t->Send(r);
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error().Text(), "stopped after 10 redirects");
}

TEST(WinHttpTransport, FailureTextsKeepConnectAndReadApart) {
  LoopbackServer server([](Connection& c, const ReceivedRequest& r) {
    if (r.target == "/reset") c.Reset();
    return false;  // "/close": closes without an answer
  });
  std::unique_ptr<HttpTransport> t = HttpTransport::Create({});
  const std::string local_prefix = "read tcp 127.0.0.1:";
  const std::string remote = "->127.0.0.1:" + std::to_string(server.port()) + ": ";
  for (const char* path : {"/close", "/reset"}) {
    HttpRequest r;
    r.url = server.Url(path);
    HttpResult got = t->Send(r);
    ASSERT_FALSE(got.ok()) << path;
    const std::string text = got.error().Text();
    EXPECT_EQ(text.rfind(local_prefix, 0), 0u) << text;
    EXPECT_NE(text.find(remote), std::string::npos) << text;
    EXPECT_TRUE(got.failure().BrokeEstablishedConnection()) << text;
  }

  // Nobody listens on a port just freed.
  int closed_port;
  {
    LoopbackServer gone([](Connection&, const ReceivedRequest&) { return false; });
    closed_port = gone.port();
  }
  HttpRequest refused;
  refused.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/";
  refused.connect_timeout_ms = 2000;
  HttpResult got = t->Send(refused);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text().rfind("dial tcp 127.0.0.1:" + std::to_string(closed_port) + ": ", 0),
            0u)
      << got.error().Text();
  EXPECT_EQ(got.failure().phase, HttpPhase::kConnect);

  HttpRequest bad;
  bad.url = "ftp://127.0.0.1/x";
  ASSERT_FALSE(t->Send(bad).ok());
  EXPECT_EQ(t->Send(bad).error().Text(), "unusable URL: Protocol \"ftp\" not supported");
  EXPECT_EQ(t->Send(bad).failure().phase, HttpPhase::kUrl);
  bad.url = "http://127.0.0.1/";
  bad.method = "PUT";
  EXPECT_EQ(t->Send(bad).error().Text(), "unsupported HTTP method \"PUT\"");
}

TEST(WinHttpTransport, AConfinedFamilyConnectsOnlyOverItsOwnAddresses) {
  LoopbackServer server4(EchoTarget);
  LoopbackServer server6(EchoTarget, true);
  ASSERT_NE(server4.port(), 0);
  if (server6.port() == 0) GTEST_SKIP() << "no IPv6 loopback address";
  std::unique_ptr<HttpTransport> t = HttpTransport::Create({});
  const auto send = [&](const std::string& url, IpFamily family) {
    HttpRequest r;
    r.url = url;
    r.family = family;
    r.connect_timeout_ms = 5000;
    HttpResult got = t->Send(r);
    return got.ok() ? got.value().Header("X-Seen").value_or("") : "error: " + got.error().Text();
  };
  EXPECT_EQ(send(server4.Url("/4"), IpFamily::kIpv4), "GET /4");
  EXPECT_EQ(send(server6.Url("/6"), IpFamily::kIpv6), "GET /6");
  EXPECT_EQ(send(server6.Url("/any"), IpFamily::kAny), "GET /any");

  // An address of the other family is refused before anything is sent.
  const std::string port4 = std::to_string(server4.port());
  const std::string port6 = std::to_string(server6.port());
  EXPECT_EQ(send(server4.Url("/x"), IpFamily::kIpv6),
            "error: dial tcp 127.0.0.1:" + port4 + ": lookup 127.0.0.1: no IPv6 address");
  EXPECT_EQ(send(server6.Url("/x"), IpFamily::kIpv4),
            "error: dial tcp [::1]:" + port6 + ": lookup [::1]: no IPv4 address");
  EXPECT_EQ(server4.Requests().size(), 1u);
  EXPECT_EQ(server6.Requests().size(), 2u);
  // The name the server sees is the URL's.
  EXPECT_EQ(server6.Requests()[0].Header("Host"), "[::1]:" + port6);
}

TEST(WinHttpTransport, OverallTimeLimitAndConnectionAge) {
  LoopbackServer server([](Connection& c, const ReceivedRequest& r) {
    if (r.target == "/slow-body") {
      c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789");
    }
    c.WaitForPeerClose(10'000);
    return false;
  });
  std::unique_ptr<HttpTransport> t = HttpTransport::Create({});
  const std::string target = "127.0.0.1:" + std::to_string(server.port());

  HttpRequest hang;
  hang.url = server.Url("/hang");
  hang.timeout_ms = 400;
  auto start = std::chrono::steady_clock::now();
  HttpResult got = t->Send(hang);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "request to " + target + " timed out after 400 ms");
  EXPECT_EQ(got.failure().deadline, HttpDeadline::kOverall);
  EXPECT_FALSE(got.failure().BrokeEstablishedConnection());
  EXPECT_LT(MillisSince(start), 3000);

  HttpRequest slow;
  slow.url = server.Url("/slow-body");
  slow.timeout_ms = 400;
  start = std::chrono::steady_clock::now();
  got = t->Send(slow);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got.value().body, "0123456789");
  EXPECT_EQ(got.value().body_error.Text(), "request to " + target + " timed out after 400 ms");
  EXPECT_LT(MillisSince(start), 3000);

  // The connection's own deadline is a failed read on an established connection.
  HttpRequest aged;
  aged.url = server.Url("/hang");
  aged.timeout_ms = 5000;
  aged.max_connection_age_ms = 300;
  start = std::chrono::steady_clock::now();
  got = t->Send(aged);
  ASSERT_FALSE(got.ok());
  const std::string text = got.error().Text();
  EXPECT_EQ(text.rfind("read tcp 127.0.0.1:", 0), 0u) << text;
  EXPECT_NE(text.find(": i/o timeout (connection open for 300 ms)"), std::string::npos) << text;
  EXPECT_EQ(got.failure().deadline, HttpDeadline::kConnectionAge);
  EXPECT_TRUE(got.failure().BrokeEstablishedConnection());
  EXPECT_LT(MillisSince(start), 3000);
}

TEST(WinHttpTransport, ExplicitProxyGetsTheRequestAndTheCredentials) {
  LoopbackServer proxy([](Connection& c, const ReceivedRequest& r) {
    if (r.Header("Proxy-Authorization").empty()) {
      return c.Answer(407, "Proxy Authentication Required",
                      {{"Proxy-Authenticate", "Basic realm=\"test\""}}, "");
    }
    return EchoTarget(c, r);
  });
  std::unique_ptr<HttpTransport> t = HttpTransport::Create({});
  HttpRequest r;
  r.url = "http://api.example.invalid/x?y=1";
  r.proxy = "http://us%3Aer:p%40ss@127.0.0.1:" + std::to_string(proxy.port());
  HttpResult got = t->Send(r);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got.value().status, 200);
  // The absolute form, with the port WinHTTP spells out.
  EXPECT_EQ(got.value().Header("X-Seen"), "GET http://api.example.invalid:80/x?y=1");
  const std::string expected = "Basic " + Base64Encode(std::span<const uint8_t>(
                                              reinterpret_cast<const uint8_t*>("us:er:p@ss"), 10));
  const std::vector<ReceivedRequest> seen = proxy.Requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().Header("Proxy-Authorization"), expected);
  for (const ReceivedRequest& one : seen) EXPECT_EQ(one.Header("Authorization"), "");

  HttpRequest unusable;
  unusable.url = "http://api.example.invalid/";
  unusable.proxy = "socks5://127.0.0.1:1080";
  got = t->Send(unusable);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(), "proxyconnect tcp: unsupported proxy scheme \"socks5\"");
}

}  // namespace
}  // namespace kiro::platform
