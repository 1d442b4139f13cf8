// The owner of one WinHTTP handle: a session, a connection or a request.
// Closing a request handle cancels what is pending on it. Windows-only;
// included by *_winhttp.cc files.
#ifndef KIRO_PLATFORM_HTTP_HANDLE_WINHTTP_H_
#define KIRO_PLATFORM_HTTP_HANDLE_WINHTTP_H_

#include <winsock2.h>
// winsock2.h before windows.h and winhttp.h: they need its types.
#include <windows.h>
#include <winhttp.h>

#include <memory>

namespace kiro::platform::winhttp {

struct InternetDeleter {
  void operator()(void* h) const { WinHttpCloseHandle(h); }
};
using ScopedInternet = std::unique_ptr<void, InternetDeleter>;

}  // namespace kiro::platform::winhttp

#endif  // KIRO_PLATFORM_HTTP_HANDLE_WINHTTP_H_
