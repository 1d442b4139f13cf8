// WinHTTP's connection pool: WinHTTP keeps connections open between requests
// within a session, so a transport's sessions are its pool. There is one
// session per proxy (and one for direct connections), since a session's
// connections belong to its proxy; the proxy is set on the session because
// Wine honours it only there. Used by one thread at a time, like its
// transport. Windows-only; included by *_winhttp.cc files.
#ifndef KIRO_PLATFORM_HTTP_SESSION_POOL_WINHTTP_H_
#define KIRO_PLATFORM_HTTP_SESSION_POOL_WINHTTP_H_

#include <map>
#include <string>

#include "platform/http_handle_winhttp.h"

namespace kiro::platform::winhttp {

class SessionPool {
 public:
  // The session for `proxy_name` ("host:port", or "" for direct), opened on
  // first use and kept for the pool's life. Null, with GetLastError set, when
  // WinHTTP cannot open one.
  HINTERNET For(const std::wstring& proxy_name);

 private:
  std::map<std::wstring, ScopedInternet> sessions_;
};

}  // namespace kiro::platform::winhttp

#endif  // KIRO_PLATFORM_HTTP_SESSION_POOL_WINHTTP_H_
