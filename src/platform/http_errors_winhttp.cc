#include "platform/http_errors_winhttp.h"

#include <winhttp.h>

#include <string>

#include "platform/win32_text.h"

namespace kiro::platform::winhttp {

std::string SecureFailureText(DWORD flags) {
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) {
    return "certificate signed by unknown authority";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) {
    return "certificate is not valid for this host name";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) {
    return "certificate has expired or is not yet valid";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return "certificate is revoked";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) return "certificate is invalid";
  return "";
}

std::string ErrorText(DWORD code) {
  std::string text = SystemErrorText(code);
  if (text != "error " + std::to_string(code)) return text;
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return "i/o timeout";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "no such host";
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case WSAECONNREFUSED:
      return "connection refused";
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNRESET:
      return "connection reset by peer";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "malformed or missing HTTP response";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "certificate or TLS failure";
    case ERROR_WINHTTP_INVALID_URL:
      return "URL using bad/illegal format or missing URL";
    default:
      return text;
  }
}

bool IsTlsFailure(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return true;
    default:
      return false;
  }
}

}  // namespace kiro::platform::winhttp
