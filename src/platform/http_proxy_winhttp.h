// The request's proxy as the WinHTTP transport uses it: the proxy URL,
// "http://[user:password@]host[:port]", taken apart by the one proxy-URL
// parser (ParseProxyUrl of base/url.h) into the name WinHTTP connects to and
// the Basic credentials it presents to the proxy alone.
// Windows-only; included by *_winhttp.cc files.
#ifndef KIRO_PLATFORM_HTTP_PROXY_WINHTTP_H_
#define KIRO_PLATFORM_HTTP_PROXY_WINHTTP_H_

#include <optional>
#include <string>

#include "platform/http_failure.h"

namespace kiro::platform::winhttp {

struct ProxyChoice {
  std::wstring name;  // "host:port"; empty for a direct connection
  std::wstring user;  // percent-decoded
  std::wstring password;
};

// Takes `proxy` (empty: direct; without a scheme: http://) apart into
// `choice`; the failure when it is not a proxy WinHTTP can use: any scheme
// but http, or a URL the parser refuses. The URL itself is never repeated:
// it may hold a password.
std::optional<HttpFailure> ParseProxy(const std::string& proxy, ProxyChoice* choice);

}  // namespace kiro::platform::winhttp

#endif  // KIRO_PLATFORM_HTTP_PROXY_WINHTTP_H_
