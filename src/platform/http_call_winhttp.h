// One request of the WinHTTP transport on its way, in WinHTTP's asynchronous
// mode: its handles, the state it shares with the status callback
// (http_exchange_winhttp.h) and its deadlines.
//
// Time-outs: each WinHTTP step (send, wait for the head, each read) is
// started and then waited for on an event, never longer than the nearer of
// the request's deadlines; at a deadline the request handle is closed, which
// cancels what is pending. WinHTTP's own step bounds are set from the same
// deadlines, but Wine does not keep them, so they are only a second line.
//
// Connection age: WinHTTP gives no say over which pooled connection a request
// takes, so a request with a connection age gets a connection of its own that
// is closed after it; its age counts from the moment it was connected.
//
// The steps run in order on one thread: Open, SendForHead, the checks, then
// ReadHead and ReadBody. Windows-only; included by *_winhttp.cc files.
#ifndef KIRO_PLATFORM_HTTP_CALL_WINHTTP_H_
#define KIRO_PLATFORM_HTTP_CALL_WINHTTP_H_

#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/mutex.h"
#include "platform/http_deadlines.h"
#include "platform/http_exchange_winhttp.h"
#include "platform/http_failure.h"
#include "platform/http_handle_winhttp.h"
#include "platform/http_proxy_winhttp.h"
#include "platform/http_resolve_winhttp.h"
#include "platform/http_transport.h"
#include "platform/http_url_winhttp.h"

namespace kiro::platform::winhttp {

// WinHTTP's own bound of a single send or receive when the request sets no
// deadline.
constexpr int kDefaultStepMs = 30'000;

class Call {
 public:
  // `request` must outlive the call; `target` is the "host:port" of its URL,
  // `proxy` that of its proxy ("" when direct). The deadlines start now.
  Call(const HttpRequest& request, std::string target, std::string proxy);
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  // Closing the request handle cancels a step still pending; the callback
  // then frees its reference to the state.
  ~Call();

  // Opens the request to `route` and sets it up. Failures here are failures
  // of the request's set-up, before any connection.
  std::optional<HttpFailure> Open(HINTERNET session, const UrlParts& url, const FamilyRoute& route);

  // Sends the request and waits for the final response's head. A proxy that
  // asks for credentials gets them (Basic, to the proxy alone) and the
  // request is sent once more.
  std::optional<HttpFailure> SendForHead(const ProxyChoice& proxy);

  // Fails the request when the connection it went out on is known to be of
  // the other family. (Wine cannot tell the addresses of an IPv6
  // connection; the route chosen stands then.)
  std::optional<HttpFailure> CheckFamily() EXCLUDES(x_->mu);

  // Over HTTPS, whether the server's certificate names the host of the URL
  // the request ended at (WinHTTP has checked the chain already).
  std::optional<HttpFailure> CheckServerName() EXCLUDES(x_->mu);

  HttpResult ReadHead();

  // Reads the body into the response or the request's sink. Gives the
  // failure that stopped it, if any.
  Error ReadBody(HttpResponse* response);

 private:
  // Starts one asynchronous step and waits for it, up to the nearer
  // deadline. A deadline reached closes the request.
  template <typename Start>
  std::optional<HttpFailure> Step(Start start) EXCLUDES(x_->mu);

  DWORD Bytes() EXCLUDES(x_->mu);
  DWORD Status();

  // The connection's deadline starts with the connection the request went
  // out on; the connect deadline with the making of a connection.
  void UpdateDeadlines() EXCLUDES(x_->mu);
  void UpdateDeadlinesLocked() REQUIRES(x_->mu);

  void SetStepTimeouts();

  HttpFailure Failure(DWORD code) EXCLUDES(x_->mu);
  // What WinHTTP's error and the exchange so far tell of a failed step.
  HttpFailure FailureLocked(DWORD code) const REQUIRES(x_->mu);

  const HttpRequest& r_;
  const std::string proxy_;  // "host:port" of the proxy; empty when direct
  HttpDeadlines deadlines_;
  ExchangeRef x_ = std::make_shared<Exchange>();
  // The callback's reference until it is handed over in Open.
  ExchangeRef* context_ = new ExchangeRef(x_);
  ScopedInternet connect_;
  ScopedInternet req_;
};

}  // namespace kiro::platform::winhttp

#endif  // KIRO_PLATFORM_HTTP_CALL_WINHTTP_H_
