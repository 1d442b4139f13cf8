#include "notify/webhook.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "notify/event_text.h"
#include "testing/fake_clock.h"
#include "testing/fake_transport.h"

namespace kiro::notify {
namespace {

using testing::FakeTransport;

constexpr const char* kUrl = "https://user:pw@hooks.example.com:8443/services/T0K3N?key=s3cret";

Event Updated() {
  return Event{.name = kEventUpdated,
               .record = "web1.example.com",
               .type = "A",
               .old_value = "203.0.113.7",
               .new_value = "198.51.100.7",
               .unix_seconds = 1797576600,
               .text = "moved"};
}

class WebhookTest : public ::testing::Test {
 protected:
  WebhookChannel Make(std::string body_template = "",
                      std::string content_type = "application/json") {
    return WebhookChannel(WebhookSettings{.url = kUrl,
                                          .body_template = std::move(body_template),
                                          .content_type = std::move(content_type)},
                          transport_, platform::WebProxyRules(), clock_);
  }

  FakeTransport transport_;
  testing::FakeClock clock_;
};

TEST_F(WebhookTest, PostsTheEventAsJson) {
  transport_.PushResponse(204);
  WebhookChannel webhook = Make();
  ASSERT_TRUE(webhook.Deliver(Updated(), 0).ok());
  ASSERT_EQ(transport_.request_count(), 1U);
  const platform::HttpRequest request = transport_.requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.url, kUrl);
  ASSERT_EQ(request.headers.size(), 1U);
  EXPECT_EQ(request.headers[0].name, "Content-Type");
  EXPECT_EQ(request.headers[0].value, "application/json");
  EXPECT_EQ(request.body, EventJson(Updated(), 0));
  EXPECT_EQ(request.max_redirects, 0);
  EXPECT_GT(request.connect_timeout_ms, 0);
  EXPECT_GT(request.timeout_ms, 0);
}

TEST_F(WebhookTest, TheTemplateAndTheContentTypeShapeTheBody) {
  transport_.PushResponse(200);
  WebhookChannel webhook = Make(R"x({"content": "{text} ({new})"})x", "application/vnd.chat+json");
  ASSERT_TRUE(webhook.Deliver(Updated(), 0).ok());
  const platform::HttpRequest request = transport_.requests()[0];
  EXPECT_EQ(request.body, R"x({"content": "moved (198.51.100.7)"})x");
  EXPECT_EQ(request.headers[0].value, "application/vnd.chat+json");
}

TEST_F(WebhookTest, AFailedDeliveryIsTriedThreeTimesWithBackOff) {
  transport_.PushResponse(500);
  transport_.PushError("dial tcp hooks.example.com:8443: connection refused");
  transport_.PushResponse(200);
  WebhookChannel webhook = Make();
  EXPECT_TRUE(webhook.Deliver(Updated(), 0).ok());
  EXPECT_EQ(transport_.request_count(), 3U);
  EXPECT_EQ(clock_.sleeps(),
            (std::vector<int64_t>{2 * platform::kNanosPerSecond, 4 * platform::kNanosPerSecond}));
}

TEST_F(WebhookTest, GivenUpTheErrorNamesOnlySchemeAndHost) {
  for (int i = 0; i < 4; ++i) transport_.PushResponse(403);
  WebhookChannel webhook = Make();
  const Error err = webhook.Deliver(Updated(), 0);
  EXPECT_EQ(transport_.request_count(), 3U);
  EXPECT_EQ(err.Text(),
            "webhook https://hooks.example.com did not take the updated event (status 403); "
            "dropped after 3 tries");
}

TEST(Webhook, UrlFaults) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://hooks.example.com/x", ""},
      {"http://127.0.0.1:8080/hook?token=abc", ""},
      {"ftp://hooks.example.com/x", "the URL must start with http:// or https://"},
      {"hooks.example.com/x", "missing scheme (want http:// or https://)"},
      {"https:///x", "missing host"},
  };
  for (const auto& [url, fault] : cases) EXPECT_EQ(WebhookUrlFault(url), fault) << url;
}

}  // namespace
}  // namespace kiro::notify
