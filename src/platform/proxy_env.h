// The environment's default proxy rules, as an ordinary HTTP client applies
// them, for the IP-echo and update requests. Pure logic, shared by every OS;
// only the transport that uses the answer differs.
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

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kiro::platform {

// Looks up one environment variable; nullopt when unset. An `Environment`
// (base/environment.h) is one.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The proxy URL for `url`, or "" for a direct connection.
std::string EnvironmentProxyFor(std::string_view url, const EnvLookup& env);

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_PROXY_ENV_H_
