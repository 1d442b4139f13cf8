#include "platform/proxy_env.h"

#include <optional>
#include <utility>

#include "base/text.h"

namespace kiro::platform {
namespace {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

const std::string& FirstNonEmpty(const std::string& upper, const std::string& lower) {
  return upper.empty() ? lower : upper;
}

// The proxy as handed to the transport: a value without a scheme is an
// http:// proxy.
std::string AsProxy(const std::string& value) {
  if (value.empty() || SplitUrl(value)) return value;
  return "http://" + value;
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

}  // namespace

WebProxyRules::WebProxyRules(const ProxyVariables& vars)
    : https_proxy_(AsProxy(FirstNonEmpty(vars.HTTPS_PROXY, vars.https_proxy))),
      http_proxy_(AsProxy(FirstNonEmpty(vars.HTTP_PROXY, vars.http_proxy))) {
  for (const std::string& item : Split(FirstNonEmpty(vars.NO_PROXY, vars.no_proxy), ',')) {
    const std::string_view entry = TrimBlanks(item);
    if (entry.empty()) continue;
    if (entry == "*") {
      exclude_all_ = true;
      continue;
    }
    HostPort excluded = SplitHostPort(entry);
    excluded.host = AsciiLower(excluded.host);
    excluded_.push_back(std::move(excluded));
  }
}

std::string WebProxyRules::For(std::string_view url) const {
  const std::optional<UrlPieces> pieces = SplitUrl(url);
  if (!pieces) return "";
  const std::string scheme = AsciiLower(pieces->scheme);
  const std::string* proxy = nullptr;
  const char* default_port = nullptr;
  if (scheme == "https") {
    proxy = &https_proxy_;
    default_port = "443";
  } else if (scheme == "http") {
    proxy = &http_proxy_;
    default_port = "80";
  }
  if (proxy == nullptr || proxy->empty() || exclude_all_) return "";

  HostPort target = SplitHostPort(pieces->host_port);
  target.host = AsciiLower(target.host);
  if (target.port.empty()) target.port = default_port;
  for (const HostPort& excluded : excluded_) {
    if (!excluded.port.empty() && excluded.port != target.port) continue;
    if (HostMatches(target.host, excluded.host)) return "";
  }
  return *proxy;
}

}  // namespace kiro::platform
