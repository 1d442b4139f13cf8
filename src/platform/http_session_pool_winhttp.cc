#include "platform/http_session_pool_winhttp.h"

#include <string>
#include <utility>

namespace kiro::platform::winhttp {

HINTERNET SessionPool::For(const std::wstring& proxy_name) {
  auto it = sessions_.find(proxy_name);
  if (it != sessions_.end()) return it->second.get();
  // No user agent of WinHTTP's own: the request's headers say all.
  // WinHTTP sends loopback targets past a named proxy unless told not to.
  ScopedInternet session(
      proxy_name.empty() ? WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                       WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC)
                         : WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy_name.c_str(),
                                       L"<-loopback>", WINHTTP_FLAG_ASYNC));
  if (!session) return nullptr;
  // Windows 7 offers only TLS 1.0 unless asked; TLS 1.3 exists from
  // Windows 11 on, and older systems refuse the flag.
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                        sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
    WinHttpSetOption(session.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  return sessions_.emplace(proxy_name, std::move(session)).first->second.get();
}

}  // namespace kiro::platform::winhttp
