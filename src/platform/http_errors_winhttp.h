// WinHTTP's and the socket layer's errors as the transport reports them:
// their text, the text of a TLS failure's flags, and which errors are TLS
// failures. Windows-only; included by *_winhttp.cc files.
#ifndef KIRO_PLATFORM_HTTP_ERRORS_WINHTTP_H_
#define KIRO_PLATFORM_HTTP_ERRORS_WINHTTP_H_

#include <winsock2.h>
// winsock2.h before windows.h: it needs its types.
#include <windows.h>

#include <string>

namespace kiro::platform::winhttp {

// The system's text for a WinHTTP or socket error; Wine's winhttp.dll has no
// texts, so the common codes have short ones of their own there.
std::string ErrorText(DWORD code);

// The text of the WINHTTP_CALLBACK_STATUS_FLAG_* of a TLS failure; "" when
// none of them is known.
std::string SecureFailureText(DWORD flags);

// The error ends a TLS handshake: the certificate or the secure channel.
bool IsTlsFailure(DWORD code);

}  // namespace kiro::platform::winhttp

#endif  // KIRO_PLATFORM_HTTP_ERRORS_WINHTTP_H_
