#include "platform/proxy_env.h"

#include <vector>

#include "base/text.h"

namespace kiro::platform {
namespace {

struct HostPort {
  std::string host;  // lower case; IPv6 without brackets
  std::string port;  // empty when not given
};

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits "host", "host:port", "[v6]" or "[v6]:port". A bare IPv6 literal
// (more than one colon, no brackets) is all host.
HostPort SplitHostPort(std::string_view s) {
  HostPort hp;
  if (!s.empty() && s.front() == '[') {
    size_t close = s.find(']');
    if (close == std::string_view::npos) return {AsciiLower(s), ""};
    hp.host = AsciiLower(s.substr(1, close - 1));
    std::string_view rest = s.substr(close + 1);
    if (!rest.empty() && rest.front() == ':') hp.port = std::string(rest.substr(1));
    return hp;
  }
  size_t colon = s.find(':');
  if (colon != std::string_view::npos && s.find(':', colon + 1) == std::string_view::npos) {
    hp.host = AsciiLower(s.substr(0, colon));
    hp.port = std::string(s.substr(colon + 1));
    return hp;
  }
  hp.host = AsciiLower(s);
  return hp;
}

bool IsIpLiteral(std::string_view host) {
  if (host.find(':') != std::string_view::npos) return true;
  if (host.empty()) return false;
  for (char c : host) {
    if ((c < '0' || c > '9') && c != '.') return false;
  }
  return true;
}

bool HostMatches(const std::string& host, std::string_view entry_host) {
  if (!entry_host.empty() && entry_host.front() == '.') entry_host.remove_prefix(1);
  if (entry_host.empty()) return false;
  if (host == entry_host) return true;
  if (IsIpLiteral(host) || IsIpLiteral(entry_host)) return false;
  return host.size() > entry_host.size() &&
         host.compare(host.size() - entry_host.size(), entry_host.size(), entry_host) == 0 &&
         host[host.size() - entry_host.size() - 1] == '.';
}

bool Excluded(const HostPort& target, std::string_view no_proxy) {
  for (const std::string& item : Split(no_proxy, ',')) {
    std::string_view entry = TrimBlanks(item);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    HostPort e = SplitHostPort(entry);
    if (!e.port.empty() && e.port != target.port) continue;
    if (HostMatches(target.host, e.host)) return true;
  }
  return false;
}

std::string FirstNonEmpty(const EnvLookup& env, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    std::optional<std::string> v = env(name);
    if (v && !v->empty()) return *v;
  }
  return "";
}

}  // namespace

std::string EnvironmentProxyFor(std::string_view url, const EnvLookup& env) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return "";
  std::string scheme = AsciiLower(url.substr(0, sep));
  std::string proxy;
  std::string default_port;
  if (scheme == "https") {
    proxy = FirstNonEmpty(env, "HTTPS_PROXY", "https_proxy");
    default_port = "443";
  } else if (scheme == "http") {
    proxy = FirstNonEmpty(env, "HTTP_PROXY", "http_proxy");
    default_port = "80";
  }
  if (proxy.empty()) return "";

  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  HostPort target = SplitHostPort(authority);
  if (target.port.empty()) target.port = default_port;

  std::string no_proxy = FirstNonEmpty(env, "NO_PROXY", "no_proxy");
  if (Excluded(target, no_proxy)) return "";
  if (proxy.find("://") == std::string::npos) proxy = "http://" + proxy;
  return proxy;
}

}  // namespace kiro::platform
