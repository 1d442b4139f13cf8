// URLs as the WinHTTP transport takes them apart: WinHttpCrackUrl's parts as
// owned text, the "host:port" of a target, percent-decoding of credentials.
// Windows-only; included by *_winhttp.cc files.
#ifndef KIRO_PLATFORM_HTTP_URL_WINHTTP_H_
#define KIRO_PLATFORM_HTTP_URL_WINHTTP_H_

#include <winsock2.h>
// winsock2.h before windows.h and winhttp.h: they need its types.
#include <windows.h>
#include <winhttp.h>

#include <optional>
#include <string>

namespace kiro::platform::winhttp {

// What WinHttpCrackUrl finds in a URL, as owned text.
struct UrlParts {
  INTERNET_SCHEME scheme = 0;
  std::wstring host;  // an IPv6 literal in its brackets
  INTERNET_PORT port = 0;
  std::wstring user;
  std::wstring password;
  std::wstring path_and_query;  // "/" when the URL has none
};

// The parts of `url`; nullopt when WinHttpCrackUrl refuses it. An IPv6
// literal host is cracked whole, on Wine too.
std::optional<UrlParts> CrackUrl(std::wstring url);

// "host:port", the host in brackets when it is an IPv6 literal.
std::string Authority(const std::wstring& host, INTERNET_PORT port);

// %XX sequences decoded; anything else kept as it is.
std::wstring PercentDecode(const std::wstring& text);

// The scheme of `url` when it names one WinHTTP does not speak.
std::optional<std::string> ForeignScheme(const std::string& url);

}  // namespace kiro::platform::winhttp

#endif  // KIRO_PLATFORM_HTTP_URL_WINHTTP_H_
