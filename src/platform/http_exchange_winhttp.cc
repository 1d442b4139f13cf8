#include "platform/http_exchange_winhttp.h"

#include <ws2tcpip.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/http_url_winhttp.h"
#include "platform/win32_text.h"

namespace kiro::platform::winhttp {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::string SockaddrText(const SOCKADDR_STORAGE& sa) {
  wchar_t ip[INET6_ADDRSTRLEN] = {};
  unsigned port = 0;
  bool v6 = false;
  if (sa.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(sa);
    InetNtopW(AF_INET, &in.sin_addr, ip, INET6_ADDRSTRLEN);
    port = ntohs(in.sin_port);
  } else if (sa.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(sa);
    InetNtopW(AF_INET6, &in6.sin6_addr, ip, INET6_ADDRSTRLEN);
    port = ntohs(in6.sin6_port);
    v6 = true;
  } else {
    return "?";
  }
  const std::string host = WideToUtf8(ip);
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

void Complete(Exchange* x, DWORD error, DWORD bytes) REQUIRES(x->mu) {
  x->completed = true;
  x->error = error;
  x->bytes = bytes;
  SetEvent(x->done);
}

}  // namespace

void CALLBACK OnStatus(HINTERNET handle, DWORD_PTR context, DWORD status, void* info,
                       DWORD info_length) {
  // WinHTTP hands the context back as the integer it was given.
  auto* ref = reinterpret_cast<ExchangeRef*>(context);  // NOLINT(performance-no-int-to-ptr)
  if (ref == nullptr) return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete ref;
    return;
  }
  Exchange* x = ref->get();
  const MutexLock lock(x->mu);
  switch (status) {
    // These wake the waiter without completing the step: the connect
    // deadline, or the connection's own, now counts.
    case WINHTTP_CALLBACK_STATUS_RESOLVING_NAME:
    case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER:
      x->established = false;
      if (!x->dialing_since) x->dialing_since = SteadyClock::now();
      SetEvent(x->done);
      break;
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
      x->connected_at = SteadyClock::now();
      x->dialing_since.reset();
      SetEvent(x->done);
      break;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST: {
      x->established = true;
      x->request_sent = false;
      x->remote_family = AF_UNSPEC;
      WINHTTP_CONNECTION_INFO ci{};
      ci.cbSize = sizeof ci;
      DWORD size = sizeof ci;
      if (WinHttpQueryOption(handle, WINHTTP_OPTION_CONNECTION_INFO, &ci, &size)) {
        x->local = SockaddrText(ci.LocalAddress);
        x->remote = SockaddrText(ci.RemoteAddress);
        x->remote_family = ci.RemoteAddress.ss_family;
      }
      break;
    }
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT:
      x->request_sent = true;
      break;
    case WINHTTP_CALLBACK_STATUS_REDIRECT:
      ++x->redirects;
      if (info != nullptr && info_length > 0) {
        const std::string url = WideToUtf8(static_cast<const wchar_t*>(info));
        if (std::optional<UrlParts> parts = CrackUrl(url)) {
          x->target = Authority(parts->host, parts->port);
        }
      }
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr) x->secure_failure = *static_cast<const DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
      Complete(x, 0, 0);
      break;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      Complete(x, 0,
               info != nullptr && status == WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE
                   ? *static_cast<const DWORD*>(info)
                   : info_length);
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      Complete(x, static_cast<const WINHTTP_ASYNC_RESULT*>(info)->dwError, 0);
      break;
    default:
      break;
  }
}

}  // namespace kiro::platform::winhttp
