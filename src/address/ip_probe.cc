#include "address/ip_probe.h"

#include <optional>
#include <string_view>

#include "address/ip_text.h"
#include "base/text.h"

namespace kiro::address {

Result<std::string> getInetIp(platform::HttpTransport& transport, const platform::EnvLookup& env,
                              const std::string& url) {
  platform::HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.proxy = platform::EnvironmentProxyFor(url, env);
  request.connect_timeout_ms = kProbeConnectTimeoutMs;
  request.timeout_ms = kProbeTimeoutMs;
  request.max_redirects = kProbeMaxRedirects;
  request.max_body_bytes = kProbeMaxBodyBytes;

  platform::HttpResult sent = transport.Send(request);
  if (!sent.ok()) return sent.error();
  const platform::HttpResponse& response = sent.value();
  if (response.status != 200) return Error::Plain("StatusCode=" + std::to_string(response.status));
  if (!response.body_error.ok()) return response.body_error;

  const std::string_view text = TrimUnicodeSpace(response.body);
  const std::optional<IpAddress> ip = ParseIp(text);
  if (!ip || IsReserved(*ip)) return Error::Plain("InvalidIp:" + SafeForLog(text));
  return CanonicalText(*ip);
}

}  // namespace kiro::address
