#include "platform/http_failure.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/http_transport.h"

namespace kiro::platform {
namespace {

HttpFailure At(HttpPhase phase, HttpDeadline deadline = HttpDeadline::kNone) {
  HttpFailure f;
  f.phase = phase;
  f.deadline = deadline;
  f.cause = "the cause";
  f.target = "api.test:443";
  f.proxy = "proxy.test:3128";
  f.local = "127.0.0.1:50000";
  f.remote = "127.0.0.1:443";
  return f;
}

// Every transport's failures read alike: the form says where it stopped.
TEST(HttpFailure, TextsFollowTheFacts) {
  HttpRequest r;
  r.max_redirects = 10;
  r.timeout_ms = 10'000;
  r.max_connection_age_ms = 1'500;
  struct Case {
    HttpFailure failure;
    std::string text;
    bool broke;  // the read ending of the API client's time-out message
  };
  HttpFailure unknown_peer = At(HttpPhase::kConnect);
  unknown_peer.target.clear();
  HttpFailure no_proxy_yet = At(HttpPhase::kProxy);
  no_proxy_yet.proxy.clear();
  const Case cases[] = {
      {At(HttpPhase::kSetup), "the cause", false},
      {At(HttpPhase::kUrl), "unusable URL: the cause", false},
      {At(HttpPhase::kRedirect), "stopped after 10 redirects", false},
      {At(HttpPhase::kResolve), "dial tcp api.test:443: the cause", false},
      {At(HttpPhase::kConnect), "dial tcp api.test:443: the cause", false},
      {At(HttpPhase::kConnect, HttpDeadline::kConnect), "dial tcp api.test:443: the cause", false},
      {At(HttpPhase::kConnect, HttpDeadline::kOverall), "dial tcp api.test:443: the cause", false},
      {unknown_peer, "dial tcp: the cause", false},
      {At(HttpPhase::kProxy), "proxyconnect tcp proxy.test:3128: the cause", false},
      {no_proxy_yet, "proxyconnect tcp: the cause", false},
      {At(HttpPhase::kTls), "tls handshake with api.test:443: the cause", false},
      {At(HttpPhase::kSend), "read tcp 127.0.0.1:50000->127.0.0.1:443: the cause", true},
      {At(HttpPhase::kRead), "read tcp 127.0.0.1:50000->127.0.0.1:443: the cause", true},
      {At(HttpPhase::kRead, HttpDeadline::kConnectionAge),
       "read tcp 127.0.0.1:50000->127.0.0.1:443: i/o timeout (connection open for 1500 ms)", true},
      {At(HttpPhase::kRead, HttpDeadline::kOverall),
       "request to api.test:443 timed out after 10000 ms", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FailureError(c.failure, r).Text(), c.text);
    EXPECT_EQ(c.failure.BrokeEstablishedConnection(), c.broke) << c.text;
  }
}

TEST(HttpFailure, OnlyGetHeadAndPostAreSent) {
  HttpRequest r;
  for (const char* method : {"GET", "HEAD", "POST"}) {
    r.method = method;
    EXPECT_FALSE(RefusedRequest(r).has_value()) << method;
  }
  r.method = "PUT";
  const std::optional<HttpFailure> refused = RefusedRequest(r);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->phase, HttpPhase::kSetup);
  EXPECT_EQ(FailureError(*refused, r).Text(), "unsupported HTTP method \"PUT\"");
}

}  // namespace
}  // namespace kiro::platform
