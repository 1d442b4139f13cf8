// The URL parser that every proxy and request URL goes through: what it takes
// is in its normal form a fixed point (the proxy's text parses back to
// itself), a URL put back together from its parts parses to the same parts,
// and a refusal names a fault from the fixed list, never the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/url.h"
#include "fuzz/fuzz_check.h"
#include "platform/proxy_env.h"

namespace kiro::fuzz {
namespace {

bool KnownFault(const std::string& text) {
  for (const char* fault :
       {"invalid character in URL", "missing scheme (want http:// or https://)",
        "unsupported proxy scheme", "invalid escape in user information", "missing ']' in host",
        "invalid character after host", "missing host", "invalid character in host",
        "invalid escape in host", "invalid port"}) {
    if (text == fault) return true;
  }
  return false;
}

void CheckProxy(std::string_view input) {
  const Result<ProxyUrl> proxy = ParseProxyUrl(input);
  if (!proxy.ok()) {
    Check(KnownFault(proxy.error().Text()), "a refused proxy names a known fault",
          proxy.error().Text());
    return;
  }
  const ProxyUrl& p = proxy.value();
  Check(p.scheme == "http" || p.scheme == "https", "a proxy's scheme is http or https", p.scheme);
  Check(p.port >= 1 && p.port <= 65535, "a proxy's port is a port", input);
  const std::string text = p.Text();
  const Result<ProxyUrl> again = ParseProxyUrl(text);
  Check(again.ok(), "a proxy's text parses", text);
  Check(again.value().Text() == text, "a proxy's text is its own normal form", text);
  Check(again.value().authority.user == p.authority.user &&
            again.value().authority.password == p.authority.password,
        "the credentials survive the normal form", text);
}

void CheckUrl(std::string_view input) {
  const Result<Url> url = ParseUrl(input);
  if (!url.ok()) {
    Check(KnownFault(url.error().Text()), "a refused URL names a known fault", url.error().Text());
    return;
  }
  const Url& u = url.value();
  Check(u.path_and_query.starts_with('/'), "a path starts with a slash", u.path_and_query);
  Check(u.authority.port_number >= 0 && u.authority.port_number <= 65535, "a port is a port",
        input);
  Check(!u.authority.host.empty(), "a host is never empty", input);
  std::string rebuilt = u.scheme + "://";
  if (u.authority.user_info) rebuilt += *u.authority.user_info + "@";
  rebuilt += u.authority.HostText();
  if (!u.authority.port.empty()) rebuilt += ":" + u.authority.port;
  rebuilt += u.path_and_query;
  const Result<Url> again = ParseUrl(rebuilt);
  Check(again.ok(), "a URL put back together parses", rebuilt);
  Check(again.value().authority.host == u.authority.host &&
            again.value().authority.port_number == u.authority.port_number &&
            again.value().authority.user == u.authority.user &&
            again.value().authority.password == u.authority.password &&
            again.value().path_and_query == u.path_and_query,
        "a URL put back together has the same parts", rebuilt);
}

}  // namespace
}  // namespace kiro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  kiro::fuzz::CheckProxy(input);
  kiro::fuzz::CheckUrl(input);
  // The lenient splits take anything.
  const kiro::platform::WebProxyRules rules(
      {.HTTP_PROXY = std::string(input), .NO_PROXY = std::string(input)});
  (void)rules.For(input);
  (void)kiro::SplitHostPort(input);
  kiro::fuzz::Check(kiro::PercentDecode(input).size() <= size, "decoding never lengthens", input);
  return 0;
}
