#include "platform/http_url_winhttp.h"

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/text.h"
#include "base/url.h"
#include "platform/win32_text.h"

namespace kiro::platform::winhttp {

std::optional<UrlParts> CrackUrl(std::string_view url) {
  const Result<Url> parsed = ParseUrl(url);
  if (!parsed.ok()) return std::nullopt;
  const Url& u = parsed.value();
  UrlParts parts;
  if (u.scheme == "http") {
    parts.scheme = INTERNET_SCHEME_HTTP;
    parts.port = INTERNET_DEFAULT_HTTP_PORT;
  } else if (u.scheme == "https") {
    parts.scheme = INTERNET_SCHEME_HTTPS;
    parts.port = INTERNET_DEFAULT_HTTPS_PORT;
  } else {
    return std::nullopt;
  }
  if (u.authority.port_number != 0)
    parts.port = static_cast<INTERNET_PORT>(u.authority.port_number);
  parts.host = Utf8ToWide(u.authority.HostText());
  parts.path_and_query = Utf8ToWide(u.path_and_query);
  return parts;
}

std::string Authority(const std::wstring& host, INTERNET_PORT port) {
  std::string h = WideToUtf8(host);
  if (h.find(':') != std::string::npos && h.front() != '[') h = "[" + h + "]";
  return h + ":" + std::to_string(port);
}

std::optional<std::string> ForeignScheme(std::string_view url) {
  const std::optional<UrlPieces> pieces = SplitUrl(url);
  if (!pieces) return std::nullopt;
  const std::string lower = AsciiLower(pieces->scheme);
  if (lower == "http" || lower == "https") return std::nullopt;
  return std::string(pieces->scheme);
}

}  // namespace kiro::platform::winhttp
