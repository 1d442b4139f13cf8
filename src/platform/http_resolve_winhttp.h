// Name resolution by address family for the WinHTTP transport, which cannot
// be told which family to use: a request confined to one family resolves the
// host name itself and, when the name has addresses of both families,
// connects to the first address of the wanted family. Windows-only; included
// by *_winhttp.cc files.
#ifndef KIRO_PLATFORM_HTTP_RESOLVE_WINHTTP_H_
#define KIRO_PLATFORM_HTTP_RESOLVE_WINHTTP_H_

#include <winsock2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/http_transport.h"

namespace kiro::platform::winhttp {

// AF_INET or AF_INET6; AF_INET for kAny.
int FamilyOf(IpFamily family);
// "IPv4" or "IPv6", as the failure texts name them; "IPv4" for kAny.
const char* FamilyName(IpFamily family);

// A host's addresses as text, with their family, in the resolver's order.
struct HostAddress {
  int family = AF_UNSPEC;
  std::wstring text;
};

// Resolves `host` (an address literal gives itself), waiting `bound_ms` at
// most: a lookup still running then goes on alone and its answer is dropped.
Result<std::vector<HostAddress>> ResolveHost(const std::wstring& host, int64_t bound_ms);

// Where a request confined to `family` connects: the URL's host itself, or
// an address of that family for a name that has addresses of both.
struct FamilyRoute {
  std::wstring server;      // for WinHttpConnect
  bool by_address = false;  // `server` is an address standing in for the name
};

// The route to `host` (as CrackUrl gives it, an IPv6 literal in brackets)
// for a request confined to `family`, resolving within `bound_ms`. Fails,
// with the text of a lookup failure, when the name has no address of that
// family.
Result<FamilyRoute> RouteFor(const std::wstring& host, IpFamily family, int64_t bound_ms);

}  // namespace kiro::platform::winhttp

#endif  // KIRO_PLATFORM_HTTP_RESOLVE_WINHTTP_H_
