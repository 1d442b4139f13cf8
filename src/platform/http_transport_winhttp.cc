// The HTTP transport on WinHTTP, in its asynchronous mode. WinHTTP keeps
// connections open between requests within a session, so the transport's
// sessions (one per proxy, http_session_pool_winhttp.h) are its connection
// pool; each request is one Call (http_call_winhttp.h).
//
// Trust: certificates and host names are checked by the system against the
// Windows certificate store (its Root store decides); WinHTTP has no way to
// replace that store, so the CA file of the transport options does not apply.
//
// Address family: WinHTTP cannot be told which family to use. A request
// confined to one family resolves the host name itself (bounded by the
// connect time-out) and, when the name has addresses of both families,
// connects to the first address of the wanted family, with the name in the
// Host header; over HTTPS WinHTTP then checks the certificate chain and the
// transport checks the name against the certificate, since WinHTTP would
// compare it with the address. Such a connection sends no TLS server name. A
// name with addresses of the wanted family only is reached by name, as usual.
// Whatever the route, a request that went out over the other family (after a
// redirect, say) fails.
#include <winsock2.h>
// winsock2.h before windows.h and winhttp.h: they need its types.
#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/result.h"
#include "platform/http_call_winhttp.h"
#include "platform/http_errors_winhttp.h"
#include "platform/http_failure.h"
#include "platform/http_proxy_winhttp.h"
#include "platform/http_resolve_winhttp.h"
#include "platform/http_session_pool_winhttp.h"
#include "platform/http_transport.h"
#include "platform/http_url_winhttp.h"
#include "platform/win32_text.h"

namespace kiro::platform {
namespace winhttp {
namespace {

HttpFailure UrlFailure(std::string cause) {
  HttpFailure f;
  f.phase = HttpPhase::kUrl;
  f.cause = std::move(cause);
  return f;
}

class WinHttpTransport : public HttpTransport {
 public:
  HttpResult Send(const HttpRequest& request) override {
    if (std::optional<HttpFailure> refused = RefusedRequest(request)) return {*refused, request};
    if (std::optional<std::string> scheme = ForeignScheme(request.url)) {
      return {UrlFailure("Protocol \"" + *scheme + "\" not supported"), request};
    }
    std::optional<UrlParts> url = CrackUrl(request.url);
    if (!url) return {UrlFailure(ErrorText(ERROR_WINHTTP_INVALID_URL)), request};
    ProxyChoice proxy;
    if (std::optional<HttpFailure> failure = ParseProxy(request.proxy, &proxy)) {
      return {*failure, request};
    }
    HINTERNET session = sessions_.For(proxy.name);
    if (session == nullptr) {
      return {SetupFailure("HTTP client unavailable: " + SystemErrorText(GetLastError())), request};
    }
    const std::string target = Authority(url->host, url->port);
    FamilyRoute route{url->host, false};
    const bool confined = request.family != IpFamily::kAny && proxy.name.empty();
    if (confined) {
      const int64_t bound =
          request.connect_timeout_ms > 0 ? request.connect_timeout_ms : kDefaultStepMs;
      Result<FamilyRoute> chosen = RouteFor(url->host, request.family, bound);
      if (!chosen.ok()) {
        HttpFailure f;
        f.phase = HttpPhase::kResolve;
        f.target = target;
        f.cause = chosen.error().Text();
        return {f, request};
      }
      route = std::move(chosen).value();
    }
    Call call(request, target, WideToUtf8(proxy.name));
    if (std::optional<HttpFailure> failure = call.Open(session, url.value(), route)) {
      return {*failure, request};
    }
    if (std::optional<HttpFailure> failure = call.SendForHead(proxy)) return {*failure, request};
    if (confined) {
      if (std::optional<HttpFailure> failure = call.CheckFamily()) return {*failure, request};
    }
    if (route.by_address) {
      if (std::optional<HttpFailure> failure = call.CheckServerName()) return {*failure, request};
    }
    HttpResult head = call.ReadHead();
    if (!head.ok()) return head;
    HttpResponse response = std::move(head).value();
    if (request.method != "HEAD") response.body_error = call.ReadBody(&response);
    return response;
  }

 private:
  SessionPool sessions_;
};

}  // namespace
}  // namespace winhttp

std::unique_ptr<HttpTransport> HttpTransport::Create(const TransportOptions&) {
  return std::make_unique<winhttp::WinHttpTransport>();
}

// The system's certificate store is the one store already.
HttpTransportFactory SharingTrust(const TransportOptions& options) {
  return [options] { return HttpTransport::Create(options); };
}

}  // namespace kiro::platform
