#include "address/ip_probe.h"

#include <optional>
#include <string_view>

#include "base/text.h"

namespace kiro::address {

bool AnswerOfFamily(const IpAddress& ip, platform::IpFamily family) {
  switch (family) {
    case platform::IpFamily::kAny:
      return true;
    case platform::IpFamily::kIpv4:
      return ip.IsIpv4Mapped();
    case platform::IpFamily::kIpv6:
      return !ip.IsIpv4Mapped();
  }
  return false;
}

Result<std::string> getInetIp(platform::HttpTransport& transport,
                              const platform::WebProxyRules& proxy, const std::string& url,
                              platform::IpFamily family, platform::IpFamily connection) {
  platform::HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.proxy = proxy.For(url);
  request.connect_timeout_ms = kProbeConnectTimeoutMs;
  request.timeout_ms = kProbeTimeoutMs;
  request.family = connection;
  request.max_redirects = kProbeMaxRedirects;
  request.max_body_bytes = kProbeMaxBodyBytes;

  platform::HttpResult sent = transport.Send(request);
  if (!sent.ok()) return sent.error();
  const platform::HttpResponse& response = sent.value();
  if (response.status != 200) return Error::Plain("StatusCode=" + std::to_string(response.status));
  if (!response.body_error.ok()) return response.body_error;

  const std::string_view text = TrimUnicodeSpace(response.body);
  const std::optional<IpAddress> ip = ParseIp(text);
  if (!ip || IsReserved(*ip) || !AnswerOfFamily(*ip, family)) {
    return Error::Plain("InvalidIp:" + SafeForLog(text));
  }
  return CanonicalText(*ip);
}

}  // namespace kiro::address
