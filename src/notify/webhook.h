// The webhook channel (-webhook URL): each event is one POST of a JSON body,
// the built-in object (event_text.h) or the operator's template
// (KIRO_WEBHOOK_BODY), with the content type application/json unless
// KIRO_WEBHOOK_CONTENT_TYPE says otherwise.
//
// It goes as every other web request does: the proxy rules of the
// environment, the process's trust store, certificates and host names
// always checked. A delivery counts when the receiver answers 2xx; it is
// tried kWebhookTries times, pausing 2 s and then 4 s between tries, then
// given up. Each try is bounded (10 s to connect, 30 s in all); redirects
// are not followed, since a POST's body would not go with them.
//
// The URL's path and query often hold the receiver's token, and its user
// information a password: the log names the webhook by its scheme and host
// only ("webhook https://hooks.example.com").
#ifndef KIRO_NOTIFY_WEBHOOK_H_
#define KIRO_NOTIFY_WEBHOOK_H_

#include <cstdint>
#include <string>

#include "base/result.h"
#include "notify/notifier.h"
#include "platform/clock.h"
#include "platform/http_transport.h"
#include "platform/proxy_env.h"

namespace kiro::notify {

inline constexpr int kWebhookTries = 3;
inline constexpr int64_t kWebhookConnectTimeoutMs = 10'000;
inline constexpr int64_t kWebhookTimeoutMs = 30'000;
inline constexpr int64_t kWebhookFirstPauseNanos = 2 * platform::kNanosPerSecond;

struct WebhookSettings {
  std::string url;            // http or https
  std::string body_template;  // empty: the built-in JSON object
  std::string content_type = "application/json";
};

// Why `url` cannot be a webhook, or empty when it can: an absolute http or
// https URL with a host.
std::string WebhookUrlFault(std::string_view url);

// The URL as the log shows it: scheme and host only.
std::string WebhookForLog(std::string_view url);

class WebhookChannel : public EventChannel {
 public:
  // Neither reference is owned; both must outlive the channel, which uses
  // `transport` from the notifier's thread only.
  WebhookChannel(WebhookSettings settings, platform::HttpTransport& transport,
                 platform::WebProxyRules proxy, platform::Sleeper& sleeper);

  const char* name() const override { return "webhook"; }
  Error Deliver(const Event& event, uint64_t dropped) override;

 private:
  // One try: nothing when the receiver took it.
  Error Try(const std::string& body);

  const WebhookSettings settings_;
  const std::string shown_;
  platform::HttpTransport& transport_;
  const platform::WebProxyRules proxy_;
  platform::Sleeper& sleeper_;
};

}  // namespace kiro::notify

#endif  // KIRO_NOTIFY_WEBHOOK_H_
