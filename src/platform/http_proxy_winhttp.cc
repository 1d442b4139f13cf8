#include "platform/http_proxy_winhttp.h"

#include <optional>
#include <string>

#include "base/result.h"
#include "base/text.h"
#include "base/url.h"
#include "platform/win32_text.h"

namespace kiro::platform::winhttp {

std::optional<HttpFailure> ParseProxy(const std::string& proxy, ProxyChoice* choice) {
  if (proxy.empty()) return std::nullopt;
  HttpFailure failure;
  failure.phase = HttpPhase::kProxy;
  const std::optional<UrlPieces> pieces = SplitUrl(proxy);
  if (pieces && AsciiLower(pieces->scheme) != "http") {
    failure.cause = "unsupported proxy scheme \"" + std::string(pieces->scheme) + "\"";
    return failure;
  }
  const Result<ProxyUrl> url = ParseProxyUrl(pieces ? proxy : "http://" + proxy);
  if (!url.ok()) {
    failure.cause = "unusable proxy URL";
    return failure;
  }
  const kiro::Authority& authority = url.value().authority;
  choice->name = Utf8ToWide(authority.HostText() + ":" + std::to_string(url.value().port));
  choice->user = Utf8ToWide(authority.user);
  choice->password = Utf8ToWide(authority.password);
  return std::nullopt;
}

}  // namespace kiro::platform::winhttp
