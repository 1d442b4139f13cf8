// The proxy rules of the API client. They are stricter than the
// environment's default rules that the IP-echo and update requests follow
// (platform/proxy_env.h), and they are applied once per API call:
//
//   - The proxy URL is the first non-empty of HTTPS_PROXY and https_proxy for
//     scheme "https" (letter case ignored), else of HTTP_PROXY and http_proxy.
//   - It must be an absolute URL "http://" or "https://", optionally with
//     "user:password@" (percent-encoded), a host and a port (default 80 or
//     443 by the proxy's scheme); a path is ignored (base/url.h,
//     ParseProxyUrl). Anything else is an error and the call sends nothing.
//   - The exclusion list is the first non-empty of NO_PROXY and no_proxy,
//     split at every comma, items taken as they are: an item equal to the
//     request's host (without port; letter case significant, no wildcards, no
//     suffix match) makes the call go direct.
//   - Credentials in the proxy URL go to the proxy only, as Basic proxy
//     credentials; they never reach the API endpoint.
#ifndef KIRO_DNSAPI_API_PROXY_H_
#define KIRO_DNSAPI_API_PROXY_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/proxy_env.h"

namespace kiro::dnsapi {

// The rules above, with the variables parsed once, at start; a variable that
// is no proxy URL keeps its error for every call. Immutable: safe to share
// between threads.
class ApiProxyRules {
 public:
  // Every call direct.
  ApiProxyRules() = default;
  explicit ApiProxyRules(const platform::ProxyVariables& vars);

  // The proxy URL for a request of `scheme` to `host` (a port after the host
  // is ignored), in the form the transport takes, or "" for a direct call.
  // The error names the variable and the fault, never the value, which may
  // hold a password; it is given even when the host is excluded.
  Result<std::string> For(std::string_view scheme, std::string_view host) const;

 private:
  // The proxy of each scheme, or why its variable is no proxy URL; nothing
  // when neither spelling is set.
  std::optional<Result<std::string>> https_;
  std::optional<Result<std::string>> http_;
  std::vector<std::string> no_proxy_;
};

// `host` without a trailing ":port" ("[::1]:8443" gives "::1").
std::string HostWithoutPort(std::string_view host);

}  // namespace kiro::dnsapi

#endif  // KIRO_DNSAPI_API_PROXY_H_
