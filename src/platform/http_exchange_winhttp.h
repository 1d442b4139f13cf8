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
#include <optional>
#include <string>

#include "base/mutex.h"
#include "platform/http_deadlines.h"

namespace kiro::platform::winhttp {

// Everything one Send shares with the status callback.
struct Exchange {
  Exchange() : done(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;
  ~Exchange() {
    if (done != nullptr) CloseHandle(done);
  }

  Mutex mu;
  const HANDLE done;  // set when the step in progress completes

  // The step in progress: its outcome, once `completed`.
  bool completed GUARDED_BY(mu) = false;
  DWORD error GUARDED_BY(mu) = 0;  // 0: the step succeeded
  DWORD bytes GUARDED_BY(mu) = 0;  // of a read, or the bytes available

  std::string target GUARDED_BY(mu);  // "host:port" of the URL being fetched (after redirects)
  int redirects GUARDED_BY(mu) = 0;
  // The request went out on a ready connection (TCP, proxy tunnel and TLS
  // done), and no new connection has been started since.
  bool established GUARDED_BY(mu) = false;
  bool request_sent GUARDED_BY(mu) = false;  // the whole request went out on that connection
  std::string local GUARDED_BY(mu);          // that connection's addresses, ip:port
  std::string remote GUARDED_BY(mu);
  int remote_family GUARDED_BY(mu) = AF_UNSPEC;           // of `remote`
  std::optional<SteadyTime> connected_at GUARDED_BY(mu);  // when the newest connection was made
  // Since when a connection is being made (name resolution included); unset
  // once it stands.
  std::optional<SteadyTime> dialing_since GUARDED_BY(mu);
  DWORD secure_failure GUARDED_BY(mu) = 0;  // WINHTTP_CALLBACK_STATUS_FLAG_* of a TLS failure

  // Buffers that WinHTTP writes or reads while a step runs. Not guarded by
  // `mu`: WinHTTP uses them from a step's start to its completion, the
  // request's thread only between steps, and the completion reaches that
  // thread through `mu`.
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
