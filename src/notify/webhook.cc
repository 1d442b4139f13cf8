#include "notify/webhook.h"

#include <optional>
#include <utility>

#include "base/text.h"
#include "base/url.h"
#include "notify/event_text.h"

namespace kiro::notify {
namespace {

constexpr size_t kMaxAnswerBytes = size_t{64} * 1024;

}  // namespace

std::string WebhookUrlFault(std::string_view url) {
  const Result<Url> parsed = ParseUrl(url);
  if (!parsed.ok()) return parsed.error().Text();
  if (parsed.value().scheme != "http" && parsed.value().scheme != "https") {
    return "the URL must start with http:// or https://";
  }
  if (parsed.value().authority.host.empty()) return "missing host";
  return std::string();
}

std::string WebhookForLog(std::string_view url) {
  const Result<Url> parsed = ParseUrl(url);
  if (!parsed.ok()) return "webhook";
  return "webhook " + parsed.value().scheme + "://" +
         SafeForLog(parsed.value().authority.HostText());
}

WebhookChannel::WebhookChannel(WebhookSettings settings, platform::HttpTransport& transport,
                               platform::WebProxyRules proxy, platform::Sleeper& sleeper)
    : settings_(std::move(settings)),
      shown_(WebhookForLog(settings_.url)),
      transport_(transport),
      proxy_(std::move(proxy)),
      sleeper_(sleeper) {}

Error WebhookChannel::Deliver(const Event& event, uint64_t dropped) {
  const std::string body = settings_.body_template.empty()
                               ? EventJson(event, dropped)
                               : RenderBody(settings_.body_template, event, dropped);
  Error err;
  int64_t pause = kWebhookFirstPauseNanos;
  for (int tried = 1;; ++tried) {
    err = Try(body);
    if (err.ok()) return err;
    if (tried == kWebhookTries) break;
    sleeper_.Sleep(pause);
    pause *= 2;
  }
  return Error::Plain(shown_ + " did not take the " + event.name + " event (" + err.Text() +
                      "); dropped after " + std::to_string(kWebhookTries) + " tries");
}

Error WebhookChannel::Try(const std::string& body) {
  platform::HttpRequest request;
  request.method = "POST";
  request.url = settings_.url;
  request.headers = {{"Content-Type", settings_.content_type}};
  request.body = body;
  request.proxy = proxy_.For(settings_.url);
  request.connect_timeout_ms = kWebhookConnectTimeoutMs;
  request.timeout_ms = kWebhookTimeoutMs;
  request.max_body_bytes = kMaxAnswerBytes;
  const platform::HttpResult sent = transport_.Send(request);
  if (!sent.ok()) return sent.error();
  const int status = sent.value().status;
  if (status < 200 || status > 299) return Error::Plain("status " + std::to_string(status));
  return Error();
}

}  // namespace kiro::notify
