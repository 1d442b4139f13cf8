// URLs as the WinHTTP transport hands them to WinHTTP: what the one URL
// parser (base/url.h) finds, as the wide text and numbers of WinHTTP's API;
// the "host:port" of a target. Windows-only; included by *_winhttp.cc files.
#ifndef KIRO_PLATFORM_HTTP_URL_WINHTTP_H_
#define KIRO_PLATFORM_HTTP_URL_WINHTTP_H_

#include <winsock2.h>
// winsock2.h before windows.h and winhttp.h: they need its types.
#include <windows.h>
#include <winhttp.h>

#include <optional>
#include <string>
#include <string_view>

namespace kiro::platform::winhttp {

// An http:// or https:// URL taken apart for WinHTTP.
struct UrlParts {
  INTERNET_SCHEME scheme = 0;   // INTERNET_SCHEME_HTTP or INTERNET_SCHEME_HTTPS
  std::wstring host;            // an IPv6 literal in its brackets
  INTERNET_PORT port = 0;       // the scheme's default when the URL gives none
  std::wstring path_and_query;  // "/" when the URL has none; no fragment
};

// The parts of `url` (UTF-8); nullopt when ParseUrl refuses it or its scheme
// is neither http nor https (letter case ignored).
std::optional<UrlParts> CrackUrl(std::string_view url);

// "host:port", the host in brackets when it is an IPv6 literal.
std::string Authority(const std::wstring& host, INTERNET_PORT port);

// The scheme of `url`, as written, when it names one WinHTTP does not speak.
std::optional<std::string> ForeignScheme(std::string_view url);

}  // namespace kiro::platform::winhttp

#endif  // KIRO_PLATFORM_HTTP_URL_WINHTTP_H_
