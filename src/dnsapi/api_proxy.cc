#include "dnsapi/api_proxy.h"

#include <optional>

#include "base/text.h"

namespace kiro::dnsapi {
namespace {

struct Variable {
  std::string name;
  std::string value;
};

std::optional<Variable> FirstNonEmpty(const platform::EnvLookup& env, const char* upper,
                                      const char* lower) {
  for (const char* name : {upper, lower}) {
    std::optional<std::string> v = env(name);
    if (v && !v->empty()) return Variable{name, *v};
  }
  return std::nullopt;
}

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool ValidEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

bool IsHostChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '%';
}

// Checks the proxy URL and writes it out as scheme://[userinfo@]host:port.
Result<std::string> NormaliseProxyUrl(const Variable& var) {
  auto fault = [&var](const std::string& what) -> Error {
    return Error::Plain("parse proxy URL in " + var.name + ": " + what);
  };
  std::string_view url = var.value;
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ') {
      return fault("invalid character in URL");
    }
  }
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return fault("missing scheme (want http:// or https://)");
  std::string scheme = AsciiLower(url.substr(0, sep));
  if (scheme != "http" && scheme != "https") return fault("unsupported proxy scheme");
  std::string_view authority = url.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));

  std::string_view userinfo;
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    if (!ValidEscapes(userinfo)) return fault("invalid escape in user information");
  }

  std::string_view host;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return fault("missing ']' in host");
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return fault("invalid character after host");
      port = rest.substr(1);
    }
    if (host.size() == 2) return fault("missing host");
  } else {
    size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    if (host.empty()) return fault("missing host");
    for (char c : host) {
      if (!IsHostChar(c)) return fault("invalid character in host");
    }
    if (!ValidEscapes(host)) return fault("invalid escape in host");
  }
  if (port.empty()) {
    port = scheme == "https" ? "443" : "80";
  } else {
    long value = 0;
    for (char c : port) {
      if (c < '0' || c > '9' || value > 65535) return fault("invalid port");
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return fault("invalid port");
  }
  std::string out = scheme + "://";
  if (!userinfo.empty()) {
    out.append(userinfo);
    out.push_back('@');
  }
  out.append(host);
  out.push_back(':');
  out.append(port);
  return out;
}

}  // namespace

std::string_view HostWithoutPort(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close != std::string_view::npos) return host.substr(1, close - 1);
    return host;
  }
  size_t colon = host.find(':');
  if (colon != std::string_view::npos && host.find(':', colon + 1) == std::string_view::npos) {
    return host.substr(0, colon);
  }
  return host;
}

Result<std::string> ChooseApiProxy(std::string_view scheme, std::string_view host,
                                   const platform::EnvLookup& env) {
  std::optional<Variable> proxy = AsciiLower(scheme) == "https"
                                      ? FirstNonEmpty(env, "HTTPS_PROXY", "https_proxy")
                                      : FirstNonEmpty(env, "HTTP_PROXY", "http_proxy");
  if (!proxy) return std::string();
  Result<std::string> url = NormaliseProxyUrl(*proxy);
  if (!url.ok()) return url;
  std::optional<Variable> no_proxy = FirstNonEmpty(env, "NO_PROXY", "no_proxy");
  if (no_proxy) {
    std::string_view bare = HostWithoutPort(host);
    for (const std::string& item : Split(no_proxy->value, ',')) {
      if (item == bare) return std::string();
    }
  }
  return url;
}

}  // namespace kiro::dnsapi
