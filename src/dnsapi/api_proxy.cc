#include "dnsapi/api_proxy.h"

#include "base/text.h"
#include "base/url.h"

namespace kiro::dnsapi {
namespace {

// The proxy named by the first non-empty of two spellings, parsed.
std::optional<Result<std::string>> ParseVariable(const char* upper_name, const std::string& upper,
                                                 const char* lower_name, const std::string& lower) {
  const char* name = upper.empty() ? lower_name : upper_name;
  const std::string& value = upper.empty() ? lower : upper;
  if (value.empty()) return std::nullopt;
  Result<ProxyUrl> url = ParseProxyUrl(value);
  if (!url.ok()) {
    return Error::Plain("parse proxy URL in " + std::string(name) + ": " + url.error().Text());
  }
  return url.value().Text();
}

}  // namespace

ApiProxyRules::ApiProxyRules(const platform::ProxyVariables& vars)
    : https_(ParseVariable("HTTPS_PROXY", vars.HTTPS_PROXY, "https_proxy", vars.https_proxy)),
      http_(ParseVariable("HTTP_PROXY", vars.HTTP_PROXY, "http_proxy", vars.http_proxy)) {
  const std::string& no_proxy = vars.NO_PROXY.empty() ? vars.no_proxy : vars.NO_PROXY;
  if (!no_proxy.empty()) no_proxy_ = Split(no_proxy, ',');
}

std::string HostWithoutPort(std::string_view host) { return SplitHostPort(host).host; }

Result<std::string> ApiProxyRules::For(std::string_view scheme, std::string_view host) const {
  const std::optional<Result<std::string>>& proxy = AsciiLower(scheme) == "https" ? https_ : http_;
  if (!proxy) return std::string();
  if (!proxy->ok()) return *proxy;
  const std::string bare = HostWithoutPort(host);
  for (const std::string& item : no_proxy_) {
    if (item == bare) return std::string();
  }
  return *proxy;
}

}  // namespace kiro::dnsapi
