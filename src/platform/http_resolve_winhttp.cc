#include "platform/http_resolve_winhttp.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "platform/http_errors_winhttp.h"
#include "platform/win32_text.h"

namespace kiro::platform::winhttp {

int FamilyOf(IpFamily family) { return family == IpFamily::kIpv6 ? AF_INET6 : AF_INET; }

const char* FamilyName(IpFamily family) { return family == IpFamily::kIpv6 ? "IPv6" : "IPv4"; }

Result<std::vector<HostAddress>> ResolveHost(const std::wstring& host, int64_t bound_ms) {
  static const bool winsock = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!winsock) return Error::Plain("lookup " + WideToUtf8(host) + ": winsock unavailable");
  // Shared with the lookup's thread, which may outlive this call.
  struct Lookup {
    Mutex mu;
    CondVar cv;
    bool done GUARDED_BY(mu) = false;
    int rc GUARDED_BY(mu) = 0;
    std::vector<HostAddress> addresses GUARDED_BY(mu);
  };
  auto lookup = std::make_shared<Lookup>();
  std::thread([lookup, host] {
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* found = nullptr;
    const int rc = GetAddrInfoW(host.c_str(), nullptr, &hints, &found);
    std::vector<HostAddress> addresses;
    for (const ADDRINFOW* a = found; rc == 0 && a != nullptr; a = a->ai_next) {
      wchar_t text[INET6_ADDRSTRLEN] = {};
      if (a->ai_family == AF_INET) {
        InetNtopW(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, text,
                  INET6_ADDRSTRLEN);
      } else if (a->ai_family == AF_INET6) {
        InetNtopW(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr, text,
                  INET6_ADDRSTRLEN);
      } else {
        continue;
      }
      addresses.push_back({a->ai_family, text});
    }
    if (found != nullptr) FreeAddrInfoW(found);
    const MutexLock lock(lookup->mu);
    lookup->rc = rc;
    lookup->addresses = std::move(addresses);
    lookup->done = true;
    lookup->cv.NotifyAll();
  }).detach();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  const MutexLock lock(lookup->mu);
  while (!lookup->done) {
    if (!lookup->cv.WaitUntil(lookup->mu, deadline)) break;
  }
  if (!lookup->done) return Error::Plain("lookup " + WideToUtf8(host) + ": i/o timeout");
  if (lookup->rc != 0) {
    return Error::Plain("lookup " + WideToUtf8(host) + ": " +
                        ErrorText(static_cast<DWORD>(lookup->rc)));
  }
  return lookup->addresses;
}

Result<FamilyRoute> RouteFor(const std::wstring& host, IpFamily family, int64_t bound_ms) {
  const bool bracketed = host.size() > 1 && host.front() == L'[' && host.back() == L']';
  Result<std::vector<HostAddress>> found =
      ResolveHost(bracketed ? host.substr(1, host.size() - 2) : host, bound_ms);
  if (!found.ok()) return found.error();
  const std::vector<HostAddress>& addresses = found.value();
  const auto wanted = std::find_if(addresses.begin(), addresses.end(), [&](const HostAddress& a) {
    return a.family == FamilyOf(family);
  });
  if (wanted == addresses.end()) {
    return Error::Plain("lookup " + WideToUtf8(host) + ": no " + FamilyName(family) + " address");
  }
  const bool mixed = std::any_of(addresses.begin(), addresses.end(),
                                 [&](const HostAddress& a) { return a.family != wanted->family; });
  if (!mixed) return FamilyRoute{host, false};
  // In the form CrackUrl gives a literal host: an IPv6 address in brackets.
  return FamilyRoute{wanted->family == AF_INET6 ? L"[" + wanted->text + L"]" : wanted->text, true};
}

}  // namespace kiro::platform::winhttp
