#include "platform/http_proxy_winhttp.h"

#include <optional>
#include <string>

#include "base/text.h"
#include "platform/http_url_winhttp.h"
#include "platform/win32_text.h"

namespace kiro::platform::winhttp {

std::optional<HttpFailure> ParseProxy(const std::string& proxy, ProxyChoice* choice) {
  if (proxy.empty()) return std::nullopt;
  HttpFailure failure;
  failure.phase = HttpPhase::kProxy;
  const size_t sep = proxy.find("://");
  if (sep != std::string::npos && AsciiLower(proxy.substr(0, sep)) != "http") {
    failure.cause = "unsupported proxy scheme \"" + proxy.substr(0, sep) + "\"";
    return failure;
  }
  std::optional<UrlParts> parts =
      CrackUrl(Utf8ToWide(sep == std::string::npos ? "http://" + proxy : proxy));
  if (!parts || parts->host.empty()) {
    failure.cause = "unusable proxy URL";
    return failure;
  }
  choice->name = Utf8ToWide(Authority(parts->host, parts->port));
  choice->user = PercentDecode(parts->user);
  choice->password = PercentDecode(parts->password);
  return std::nullopt;
}

}  // namespace kiro::platform::winhttp
