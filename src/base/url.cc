#include "base/url.h"

#include <utility>

#include "base/text.h"

namespace kiro {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether a %XX escape starts at `i`.
bool EscapeAt(std::string_view s, size_t i) {
  return s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0;
}

bool IsHostChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '%';
}

bool HasInvalidCharacter(std::string_view url) {
  for (const char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ') return true;
  }
  return false;
}

// The port's value, or 0 when `port` is no decimal number from 1 to 65535.
int PortNumber(std::string_view port) {
  int value = 0;
  for (const char c : port) {
    if (c < '0' || c > '9' || value > 65535) return 0;
    value = value * 10 + (c - '0');
  }
  return value <= 65535 ? value : 0;
}

// The pieces of a URL that passes the checks before its authority.
Result<UrlPieces> CheckedPieces(std::string_view url) {
  if (HasInvalidCharacter(url)) return Error::Plain("invalid character in URL");
  std::optional<UrlPieces> pieces = SplitUrl(url);
  if (!pieces) return Error::Plain("missing scheme (want http:// or https://)");
  return *pieces;
}

}  // namespace

HostPort SplitHostPort(std::string_view text) {
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return {std::string(text), ""};
    HostPort hp{std::string(text.substr(1, close - 1)), ""};
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && rest.front() == ':') hp.port = std::string(rest.substr(1));
    return hp;
  }
  const size_t colon = text.find(':');
  if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
    return {std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
  }
  return {std::string(text), ""};
}

std::optional<UrlPieces> SplitUrl(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  UrlPieces pieces;
  pieces.scheme = url.substr(0, sep);
  std::string_view rest = url.substr(sep + 3);
  const size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  if (end != std::string_view::npos) {
    const std::string_view tail = rest.substr(end);
    pieces.path_and_query = tail.substr(0, tail.find('#'));
  }
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    pieces.user_info = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
  pieces.host_port = authority;
  return pieces;
}

std::string Authority::HostText() const { return bracketed ? "[" + host + "]" : host; }

Result<Authority> ParseAuthority(std::optional<std::string_view> user_info,
                                 std::string_view host_port) {
  Authority out;
  if (user_info) {
    if (!ValidPercentEscapes(*user_info)) {
      return Error::Plain("invalid escape in user information");
    }
    out.user_info = std::string(*user_info);
    const size_t colon = user_info->find(':');
    out.user = PercentDecode(user_info->substr(0, colon));
    if (colon != std::string_view::npos) out.password = PercentDecode(user_info->substr(colon + 1));
  }
  std::string_view host;
  std::string_view port;
  if (!host_port.empty() && host_port.front() == '[') {
    const size_t close = host_port.find(']');
    if (close == std::string_view::npos) return Error::Plain("missing ']' in host");
    host = host_port.substr(1, close - 1);
    const std::string_view rest = host_port.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return Error::Plain("invalid character after host");
      port = rest.substr(1);
    }
    if (host.empty()) return Error::Plain("missing host");
    out.bracketed = true;
  } else {
    const size_t colon = host_port.find(':');
    host = host_port.substr(0, colon);
    if (colon != std::string_view::npos) port = host_port.substr(colon + 1);
    if (host.empty()) return Error::Plain("missing host");
    for (const char c : host) {
      if (!IsHostChar(c)) return Error::Plain("invalid character in host");
    }
    if (!ValidPercentEscapes(host)) return Error::Plain("invalid escape in host");
  }
  if (!port.empty()) {
    out.port_number = PortNumber(port);
    if (out.port_number == 0) return Error::Plain("invalid port");
    out.port = std::string(port);
  }
  out.host = std::string(host);
  return out;
}

Result<Url> ParseUrl(std::string_view url) {
  Result<UrlPieces> pieces = CheckedPieces(url);
  if (!pieces.ok()) return pieces.error();
  Result<Authority> authority = ParseAuthority(pieces.value().user_info, pieces.value().host_port);
  if (!authority.ok()) return authority.error();
  Url out;
  out.scheme = AsciiLower(pieces.value().scheme);
  out.authority = std::move(authority).value();
  out.path_and_query = std::string(pieces.value().path_and_query);
  if (!out.path_and_query.starts_with('/')) out.path_and_query.insert(0, "/");
  return out;
}

std::string ProxyUrl::Text() const {
  std::string out = scheme + "://";
  if (authority.user_info && !authority.user_info->empty()) {
    out.append(*authority.user_info).push_back('@');
  }
  out.append(authority.HostText()).push_back(':');
  out.append(authority.port.empty() ? std::to_string(port) : authority.port);
  return out;
}

Result<ProxyUrl> ParseProxyUrl(std::string_view url) {
  Result<UrlPieces> pieces = CheckedPieces(url);
  if (!pieces.ok()) return pieces.error();
  ProxyUrl out;
  out.scheme = AsciiLower(pieces.value().scheme);
  if (out.scheme != "http" && out.scheme != "https") {
    return Error::Plain("unsupported proxy scheme");
  }
  Result<Authority> authority = ParseAuthority(pieces.value().user_info, pieces.value().host_port);
  if (!authority.ok()) return authority.error();
  out.authority = std::move(authority).value();
  out.port = out.authority.port_number != 0 ? out.authority.port_number
                                            : (out.scheme == "https" ? 443 : 80);
  return out;
}

std::string UrlForLog(std::string_view url) {
  constexpr std::string_view kAssumedScheme = "http://";
  const bool schemeless = url.find("://") == std::string_view::npos;
  const std::string full =
      (schemeless ? std::string(kAssumedScheme) : std::string()) + std::string(url);
  const std::optional<UrlPieces> pieces = SplitUrl(full);
  if (!pieces || !pieces->user_info) return std::string(url);
  const auto start = static_cast<size_t>(pieces->user_info->data() - full.data());
  std::string shown =
      full.substr(0, start) + "***" + full.substr(start + pieces->user_info->size());
  return schemeless ? shown.substr(kAssumedScheme.size()) : shown;
}

bool ValidPercentEscapes(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (!EscapeAt(text, i)) return false;
    i += 2;
  }
  return true;
}

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (EscapeAt(text, i)) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace kiro
