// The proxy variables, and the environment's default proxy rules that an
// ordinary HTTP client applies, for the IP-echo and update requests. Pure
// logic, shared by every OS; only the transport that uses the answer differs.
//
// The rules, for a request URL:
//   - The proxy variable goes by the URL's scheme: "https" reads HTTPS_PROXY,
//     then https_proxy; "http" reads HTTP_PROXY, then http_proxy. The first
//     non-empty value wins. Any other scheme (or a URL without one) goes
//     direct. A value without "scheme://" is taken as an http:// proxy.
//   - The exclusion list is the first non-empty of NO_PROXY and no_proxy: a
//     comma-separated list whose entries are trimmed of blanks; empty entries
//     are skipped. An entry of "*" excludes every host. Otherwise an entry
//     names a host, optionally followed by ":port" (IPv6 literals in brackets
//     then, "[::1]:8080"):
//       - a host name matches itself and every subdomain ("example.com" and
//         ".example.com" both match "example.com" and "a.example.com", never
//         "badexample.com"); letter case is ignored;
//       - an IP literal matches that exact literal only;
//       - with a port, only requests to that port match (the URL's port, or
//         80 / 443 by scheme when it names none).
//   - An excluded host, or no proxy variable, means a direct connection.
#ifndef KIRO_PLATFORM_PROXY_ENV_H_
#define KIRO_PLATFORM_PROXY_ENV_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"

namespace kiro::platform {

// The proxy variables as the process found them at start, one member per
// spelling; "" when unset (every rule takes an empty value as unset).
struct ProxyVariables {
  std::string HTTPS_PROXY = {};
  std::string https_proxy = {};
  std::string HTTP_PROXY = {};
  std::string http_proxy = {};
  std::string NO_PROXY = {};
  std::string no_proxy = {};
};

// The rules above, with the variables parsed once. Immutable: safe to share
// between threads.
class WebProxyRules {
 public:
  // Every request direct.
  WebProxyRules() = default;
  explicit WebProxyRules(const ProxyVariables& vars);

  // The proxy URL for `url`, or "" for a direct connection.
  std::string For(std::string_view url) const;

 private:
  std::string https_proxy_;  // as handed to the transport; "" for none
  std::string http_proxy_;
  bool exclude_all_ = false;
  std::vector<HostPort> excluded_;  // hosts in lower case
};

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_PROXY_ENV_H_
