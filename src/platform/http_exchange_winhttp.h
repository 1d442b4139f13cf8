// What one request of the WinHTTP transport shares with WinHTTP's threads,
// and the status callback that writes it there. The callback follows the
// request: connection set-up, the moment the request goes out on a ready
// connection, redirects, and the completion of each step. The state lives on
// the heap; the callback's context is a heap-held reference to it, which the
// callback frees when WinHTTP reports the request handle closed, so a step
// that completes after a time-out writes into live memory. Windows-only;
// included by *_winhttp.cc files.
#ifndef KIRO_PLATFORM_HTTP_EXCHANGE_WINHTTP_H_
#define KIRO_PLATFORM_HTTP_EXCHANGE_WINHTTP_H_

#include <winsock2.h>
// winsock2.h before windows.h and winhttp.h: they need its types.
#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/http_deadlines.h"

namespace kiro::platform::winhttp {

// Everything one Send shares with the status callback, guarded by `mu`.
struct Exchange {
  Exchange() : done(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() {
    if (done != nullptr) CloseHandle(done);
  }

  std::mutex mu;
  HANDLE done;  // set when the step in progress completes

  // The step in progress: its outcome, once `completed`.
  bool completed = false;
  DWORD error = 0;  // 0: the step succeeded
  DWORD bytes = 0;  // of a read, or the bytes available

  std::string target;  // "host:port" of the URL being fetched (after redirects)
  int redirects = 0;
  // The request went out on a ready connection (TCP, proxy tunnel and TLS
  // done), and no new connection has been started since.
  bool established = false;
  bool request_sent = false;  // the whole request went out on that connection
  std::string local;          // that connection's addresses, ip:port
  std::string remote;
  int remote_family = AF_UNSPEC;           // of `remote`
  std::optional<SteadyTime> connected_at;  // when the newest connection was made
  // Since when a connection is being made (name resolution included); unset
  // once it stands.
  std::optional<SteadyTime> dialing_since;
  DWORD secure_failure = 0;  // WINHTTP_CALLBACK_STATUS_FLAG_* of a TLS failure

  // Buffers that WinHTTP writes or reads while a step runs.
  std::string body;
  char buf[16 * 1024] = {};
};

// The callback's context: the callback frees it when the handle is closed.
using ExchangeRef = std::shared_ptr<Exchange>;

// The request handle's status callback; its context is an ExchangeRef* that
// it deletes at WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING.
void CALLBACK OnStatus(HINTERNET handle, DWORD_PTR context, DWORD status, void* info,
                       DWORD info_length);

}  // namespace kiro::platform::winhttp

#endif  // KIRO_PLATFORM_HTTP_EXCHANGE_WINHTTP_H_
