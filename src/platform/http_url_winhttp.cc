#include "platform/http_url_winhttp.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/text.h"
#include "platform/win32_text.h"

namespace kiro::platform::winhttp {
namespace {

// An IPv6 literal host ("[::1]") in `url` swapped for a name that WinHttpCrackUrl
// takes whole: Wine's cracks such a host to "[" and port 0. Returns the literal,
// brackets included, or "" when the host is not one.
std::wstring SwapIpv6Literal(std::wstring& url) {
  const size_t scheme_end = url.find(L"://");
  if (scheme_end == std::wstring::npos) return {};
  const size_t start = scheme_end + 3;
  const size_t end = std::min(url.find_first_of(L"/?#", start), url.size());
  const size_t at = url.rfind(L'@', end);
  const size_t host = at == std::wstring::npos || at < start ? start : at + 1;
  if (host >= end || url[host] != L'[') return {};
  const size_t close = url.find(L']', host);
  if (close == std::wstring::npos || close >= end) return {};
  std::wstring literal = url.substr(host, close + 1 - host);
  url.replace(host, literal.size(), L"ipv6-literal.invalid");
  return literal;
}

}  // namespace

std::optional<UrlParts> CrackUrl(std::wstring url) {
  const std::wstring literal = SwapIpv6Literal(url);
  URL_COMPONENTS c{};
  c.dwStructSize = sizeof c;
  c.dwSchemeLength = static_cast<DWORD>(-1);
  c.dwHostNameLength = static_cast<DWORD>(-1);
  c.dwUserNameLength = static_cast<DWORD>(-1);
  c.dwPasswordLength = static_cast<DWORD>(-1);
  c.dwUrlPathLength = static_cast<DWORD>(-1);
  c.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &c)) return std::nullopt;
  const auto text = [](const wchar_t* p, DWORD n) {
    return p == nullptr ? std::wstring() : std::wstring(p, n);
  };
  UrlParts parts;
  parts.scheme = c.nScheme;
  parts.host = literal.empty() ? text(c.lpszHostName, c.dwHostNameLength) : literal;
  parts.port = c.nPort;
  parts.user = text(c.lpszUserName, c.dwUserNameLength);
  parts.password = text(c.lpszPassword, c.dwPasswordLength);
  parts.path_and_query =
      text(c.lpszUrlPath, c.dwUrlPathLength) + text(c.lpszExtraInfo, c.dwExtraInfoLength);
  if (parts.path_and_query.empty() || parts.path_and_query[0] != L'/') {
    parts.path_and_query.insert(0, L"/");
  }
  return parts;
}

std::string Authority(const std::wstring& host, INTERNET_PORT port) {
  std::string h = WideToUtf8(host);
  if (h.find(':') != std::string::npos && h.front() != '[') h = "[" + h + "]";
  return h + ":" + std::to_string(port);
}

std::wstring PercentDecode(const std::wstring& text) {
  const std::string utf8 = WideToUtf8(text);
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto hex = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (utf8[i] == '%' && i + 2 < utf8.size() && hex(utf8[i + 1]) >= 0 && hex(utf8[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(utf8[i + 1]) * 16 + hex(utf8[i + 2])));
      i += 2;
    } else {
      out.push_back(utf8[i]);
    }
  }
  return Utf8ToWide(out);
}

std::optional<std::string> ForeignScheme(const std::string& url) {
  const size_t sep = url.find("://");
  if (sep == std::string::npos) return std::nullopt;
  const std::string scheme = url.substr(0, sep);
  const std::string lower = AsciiLower(scheme);
  if (lower == "http" || lower == "https") return std::nullopt;
  return scheme;
}

}  // namespace kiro::platform::winhttp
