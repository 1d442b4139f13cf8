// The HTTP transport on WinHTTP, in its asynchronous mode. WinHTTP keeps
// connections open between requests within a session, so the transport's
// sessions (one per proxy) are its connection pool.
//
// Trust: certificates and host names are checked by the system against the
// Windows certificate store (its Root store decides); WinHTTP has no way to
// replace that store, so the CA file of the transport options does not apply.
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
// Address family: WinHTTP cannot be told which family to use. A request
// confined to one family resolves the host name itself (bounded by the
// connect time-out) and, when the name has addresses of both families,
// connects to the first address of the wanted family, with the name in the
// Host header; over HTTPS WinHTTP then checks the certificate chain and the
// transport checks the name against the certificate, since WinHTTP would
// compare it with the address. Such a connection sends no TLS server name. A
// name with addresses of the wanted family only is reached by name, as usual.
// Whatever the route, a request that went out over the other family (after a
// redirect, say) fails.
//
// The status callback runs on WinHTTP's threads. It follows the request:
// connection set-up, the moment the request goes out on a ready connection,
// redirects, and the completion of each step. The request's state lives on
// the heap and is freed by the callback when WinHTTP reports the request
// handle closed, so a step that completes after a time-out writes into live
// memory.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h and winhttp.h: they need its types.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.h"
#include "base/text.h"
#include "platform/http_deadlines.h"
#include "platform/http_errors_winhttp.h"
#include "platform/http_failure.h"
#include "platform/http_handle_winhttp.h"
#include "platform/http_head.h"
#include "platform/http_proxy_winhttp.h"
#include "platform/http_resolve_winhttp.h"
#include "platform/http_session_pool_winhttp.h"
#include "platform/http_transport.h"
#include "platform/http_url_winhttp.h"
#include "platform/win32_text.h"

namespace kiro::platform {
namespace winhttp {
namespace {

using SteadyClock = std::chrono::steady_clock;

std::string SockaddrText(const SOCKADDR_STORAGE &sa) {
  wchar_t ip[INET6_ADDRSTRLEN] = {};
  unsigned port = 0;
  bool v6 = false;
  if (sa.ss_family == AF_INET) {
    const auto &in = reinterpret_cast<const sockaddr_in &>(sa);
    InetNtopW(AF_INET, &in.sin_addr, ip, INET6_ADDRSTRLEN);
    port = ntohs(in.sin_port);
  } else if (sa.ss_family == AF_INET6) {
    const auto &in6 = reinterpret_cast<const sockaddr_in6 &>(sa);
    InetNtopW(AF_INET6, &in6.sin6_addr, ip, INET6_ADDRSTRLEN);
    port = ntohs(in6.sin6_port);
    v6 = true;
  } else {
    return "?";
  }
  const std::string host = WideToUtf8(ip);
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Everything one Send shares with the status callback, guarded by `mu`.
struct Exchange {
  Exchange() : done(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  Exchange(const Exchange &) = delete;
  Exchange &operator=(const Exchange &) = delete;
  ~Exchange() {
    if (done != nullptr)
      CloseHandle(done);
  }

  std::mutex mu;
  HANDLE done; // set when the step in progress completes

  // The step in progress: its outcome, once `completed`.
  bool completed = false;
  DWORD error = 0; // 0: the step succeeded
  DWORD bytes = 0; // of a read, or the bytes available

  std::string target; // "host:port" of the URL being fetched (after redirects)
  int redirects = 0;
  // The request went out on a ready connection (TCP, proxy tunnel and TLS
  // done), and no new connection has been started since.
  bool established = false;
  bool request_sent = false; // the whole request went out on that connection
  std::string local;         // that connection's addresses, ip:port
  std::string remote;
  int remote_family = AF_UNSPEC;          // of `remote`
  std::optional<SteadyTime> connected_at; // when the newest connection was made
  // Since when a connection is being made (name resolution included); unset
  // once it stands.
  std::optional<SteadyTime> dialing_since;
  DWORD secure_failure = 0; // WINHTTP_CALLBACK_STATUS_FLAG_* of a TLS failure

  // Buffers that WinHTTP writes or reads while a step runs.
  std::string body;
  char buf[16 * 1024] = {};
};

// The callback's context: the callback frees it when the handle is closed.
using ExchangeRef = std::shared_ptr<Exchange>;

void Complete(Exchange *x, DWORD error, DWORD bytes) {
  x->completed = true;
  x->error = error;
  x->bytes = bytes;
  SetEvent(x->done);
}

void CALLBACK OnStatus(HINTERNET handle, DWORD_PTR context, DWORD status,
                       void *info, DWORD info_length) {
  // WinHTTP hands the context back as the integer it was given.
  auto *ref = reinterpret_cast<ExchangeRef *>(
      context); // NOLINT(performance-no-int-to-ptr)
  if (ref == nullptr)
    return;
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    delete ref;
    return;
  }
  Exchange *x = ref->get();
  std::lock_guard<std::mutex> lock(x->mu);
  switch (status) {
  // These wake the waiter without completing the step: the connect
  // deadline, or the connection's own, now counts.
  case WINHTTP_CALLBACK_STATUS_RESOLVING_NAME:
  case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER:
    x->established = false;
    if (!x->dialing_since)
      x->dialing_since = SteadyClock::now();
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
    if (WinHttpQueryOption(handle, WINHTTP_OPTION_CONNECTION_INFO, &ci,
                           &size)) {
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
      const std::wstring url(static_cast<const wchar_t *>(info));
      if (std::optional<UrlParts> parts = CrackUrl(url)) {
        x->target = Authority(parts->host, parts->port);
      }
    }
    break;
  case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
    if (info != nullptr)
      x->secure_failure = *static_cast<const DWORD *>(info);
    break;
  case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
  case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
    Complete(x, 0, 0);
    break;
  case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
  case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
    Complete(x, 0,
             info != nullptr && status == WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE
                 ? *static_cast<const DWORD *>(info)
                 : info_length);
    break;
  case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
    Complete(x, static_cast<const WINHTTP_ASYNC_RESULT *>(info)->dwError, 0);
    break;
  default:
    break;
  }
}

// WinHTTP's own bound of a single send or receive when the request sets no
// deadline.
constexpr int kDefaultStepMs = 30'000;

HttpFailure UrlFailure(std::string cause) {
  HttpFailure f;
  f.phase = HttpPhase::kUrl;
  f.cause = std::move(cause);
  return f;
}

// One request on its way: the handles, the shared state and the deadlines.
class Call {
public:
  Call(const HttpRequest &request, std::string target, std::string proxy)
      : r_(request), proxy_(std::move(proxy)),
        deadlines_(request, SteadyClock::now()) {
    x_->target = std::move(target);
    x_->body = request.body;
  }
  Call(const Call &) = delete;
  Call &operator=(const Call &) = delete;
  // Closing the request handle cancels a step still pending; the callback
  // then frees its reference to the state.
  ~Call() {
    req_.reset();
    connect_.reset();
    delete context_;
  }

  // Opens the request to `route` and sets it up. Failures here are failures
  // of the request's set-up, before any connection.
  std::optional<HttpFailure> Open(HINTERNET session, const UrlParts &url,
                                  const FamilyRoute &route) {
    connect_.reset(WinHttpConnect(session, route.server.c_str(), url.port, 0));
    if (!connect_)
      return Failure(GetLastError());
    // The URL goes out exactly as given: it is already escaped, and a request
    // signature covers its query.
    const DWORD flags =
        WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
        (url.scheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
    req_.reset(WinHttpOpenRequest(connect_.get(), Utf8ToWide(r_.method).c_str(),
                                  url.path_and_query.c_str(), nullptr,
                                  WINHTTP_NO_REFERER,
                                  WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    if (!req_)
      return Failure(GetLastError());
    const auto fail = [](const char *what) {
      return SetupFailure(std::string("HTTP client setup failed: ") + what +
                          ": " + SystemErrorText(GetLastError()));
    };
    if (WinHttpSetStatusCallback(req_.get(), OnStatus,
                                 WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS,
                                 0) == WINHTTP_INVALID_STATUS_CALLBACK) {
      return fail("status callback");
    }
    auto context = reinterpret_cast<DWORD_PTR>(context_);
    if (!WinHttpSetOption(req_.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context,
                          sizeof context)) {
      return fail("context");
    }
    context_ = nullptr; // from here on the callback frees it
    // No cookies: each request carries exactly what the caller put on it.
    DWORD features = WINHTTP_DISABLE_COOKIES;
    if (r_.max_redirects <= 0)
      features |= WINHTTP_DISABLE_REDIRECTS;
    if (r_.max_connection_age_ms > 0)
      features |= WINHTTP_DISABLE_KEEP_ALIVE;
    if (!WinHttpSetOption(req_.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features,
                          sizeof features)) {
      return fail("features");
    }
    if (r_.max_redirects > 0) {
      DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
      DWORD max = static_cast<DWORD>(r_.max_redirects);
      if (!WinHttpSetOption(req_.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy,
                            sizeof policy) ||
          !WinHttpSetOption(req_.get(),
                            WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &max,
                            sizeof max)) {
        return fail("redirects");
      }
    }
    std::wstring headers;
    if (route.by_address) {
      // The name, not the address: the server picks its site by it.
      const bool default_port = url.port == (url.scheme == INTERNET_SCHEME_HTTPS
                                                 ? INTERNET_DEFAULT_HTTPS_PORT
                                                 : INTERNET_DEFAULT_HTTP_PORT);
      headers +=
          L"Host: " + url.host +
          (default_port ? std::wstring() : L":" + std::to_wstring(url.port)) +
          L"\r\n";
      // The name is checked against the certificate here, in CheckServerName.
      DWORD security = SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
      if (url.scheme == INTERNET_SCHEME_HTTPS &&
          !WinHttpSetOption(req_.get(), WINHTTP_OPTION_SECURITY_FLAGS,
                            &security, sizeof security)) {
        return fail("security flags");
      }
    }
    for (const HttpHeader &h : r_.headers) {
      headers += Utf8ToWide(h.name) + L": " + Utf8ToWide(h.value) + L"\r\n";
    }
    if (!headers.empty() &&
        !WinHttpAddRequestHeaders(req_.get(), headers.c_str(),
                                  static_cast<DWORD>(headers.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD)) {
      return fail("request headers");
    }
    return std::nullopt;
  }

  // Sends the request and waits for the final response's head. A proxy that
  // asks for credentials gets them (Basic, to the proxy alone) and the
  // request is sent once more.
  std::optional<HttpFailure> SendForHead(const ProxyChoice &proxy) {
    const bool has_credentials = !proxy.user.empty() || !proxy.password.empty();
    for (bool credentials_sent = false;;) {
      SetStepTimeouts();
      const auto size = static_cast<DWORD>(x_->body.size());
      std::optional<HttpFailure> failure = Step([&] {
        return WinHttpSendRequest(req_.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                  size == 0 ? WINHTTP_NO_REQUEST_DATA
                                            : x_->body.data(),
                                  size, size, 0);
      });
      if (!failure)
        failure =
            Step([&] { return WinHttpReceiveResponse(req_.get(), nullptr); });
      if (failure)
        return failure;
      if (!has_credentials || credentials_sent ||
          Status() != HTTP_STATUS_PROXY_AUTH_REQ) {
        return std::nullopt;
      }
      if (!WinHttpSetCredentials(req_.get(), WINHTTP_AUTH_TARGET_PROXY,
                                 WINHTTP_AUTH_SCHEME_BASIC, proxy.user.c_str(),
                                 proxy.password.c_str(), nullptr)) {
        return Failure(GetLastError());
      }
      credentials_sent = true;
    }
  }

  // Fails the request when the connection it went out on is known to be of
  // the other family. (Wine cannot tell the addresses of an IPv6
  // connection; the route chosen stands then.)
  std::optional<HttpFailure> CheckFamily() {
    std::lock_guard<std::mutex> lock(x_->mu);
    if (r_.family == IpFamily::kAny || x_->remote_family == AF_UNSPEC ||
        x_->remote_family == FamilyOf(r_.family)) {
      return std::nullopt;
    }
    HttpFailure f;
    f.phase = HttpPhase::kConnect;
    f.target = x_->target;
    f.cause = x_->remote + " is not an " + FamilyName(r_.family) + " address";
    return f;
  }

  // Over HTTPS, whether the server's certificate names the host of the URL
  // the request ended at (WinHTTP has checked the chain already).
  std::optional<HttpFailure> CheckServerName() {
    DWORD size = 0;
    WinHttpQueryOption(req_.get(), WINHTTP_OPTION_URL, nullptr, &size);
    std::wstring final_url(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(final_url.size() * sizeof(wchar_t));
    std::optional<UrlParts> url;
    if (WinHttpQueryOption(req_.get(), WINHTTP_OPTION_URL, final_url.data(),
                           &size)) {
      final_url.resize(size / sizeof(wchar_t));
      url = CrackUrl(final_url);
    }
    HttpFailure f;
    f.phase = HttpPhase::kTls;
    f.target = x_->target;
    const auto fail = [&f](std::string cause) {
      f.cause = std::move(cause);
      return f;
    };
    if (!url)
      return fail("no final URL");
    if (url->scheme != INTERNET_SCHEME_HTTPS)
      return std::nullopt;
    f.target = Authority(url->host, url->port);
    PCCERT_CONTEXT cert = nullptr;
    size = sizeof cert;
    if (!WinHttpQueryOption(req_.get(), WINHTTP_OPTION_SERVER_CERT_CONTEXT,
                            &cert, &size) ||
        cert == nullptr) {
      return fail("no server certificate");
    }
    const std::unique_ptr<const CERT_CONTEXT,
                          decltype(&CertFreeCertificateContext)>
        owned_cert(cert, CertFreeCertificateContext);
    CERT_CHAIN_PARA chain_para{};
    chain_para.cbSize = sizeof chain_para;
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    if (!CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore,
                                 &chain_para, 0, nullptr, &chain)) {
      return fail("certificate is invalid");
    }
    const std::unique_ptr<const CERT_CHAIN_CONTEXT,
                          decltype(&CertFreeCertificateChain)>
        owned_chain(chain, CertFreeCertificateChain);
    std::wstring name = url->host;
    if (name.size() > 1 && name.front() == L'[')
      name = name.substr(1, name.size() - 2);
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = name.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy,
                                          &status)) {
      return fail("certificate is invalid");
    }
    if (status.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH)) {
      return fail("certificate is not valid for this host name");
    }
    if (status.dwError != 0)
      return fail(SystemErrorText(status.dwError));
    return std::nullopt;
  }

  HttpResult ReadHead() {
    DWORD size = 0;
    WinHttpQueryHeaders(req_.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF,
                        WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(raw.size() * sizeof(wchar_t));
    if (!WinHttpQueryHeaders(req_.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF,
                             WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      HttpFailure failure = Failure(GetLastError());
      failure.cause = "reading the response head: " + failure.cause;
      return {std::move(failure), r_};
    }
    raw.resize(size / sizeof(wchar_t));
    // The status line, then one header a line, in the order received.
    HttpResponse response;
    HeadReader head(&response);
    for (const std::string &line : Split(WideToUtf8(raw), '\n'))
      head.Line(line);
    return response;
  }

  // Reads the body into the response or the request's sink. Gives the
  // failure that stopped it, if any.
  Error ReadBody(HttpResponse *response) {
    for (;;) {
      // What has arrived, without waiting to fill the buffer.
      if (auto f = Step(
              [&] { return WinHttpQueryDataAvailable(req_.get(), nullptr); })) {
        return FailureError(*f, r_);
      }
      DWORD available = Bytes();
      if (available == 0)
        return Error();
      const DWORD want = std::min<DWORD>(available, sizeof x_->buf);
      if (auto f = Step([&] {
            return WinHttpReadData(req_.get(), x_->buf, want, nullptr);
          })) {
        return FailureError(*f, r_);
      }
      const DWORD n = Bytes();
      if (n == 0)
        return Error();
      const std::string_view chunk(x_->buf, n);
      if (r_.sink != nullptr) {
        if (Error e = r_.sink->Write(chunk); e)
          return e;
        continue;
      }
      std::string &body = response->body;
      if (r_.max_body_bytes != 0 && body.size() + n > r_.max_body_bytes) {
        body.append(chunk.substr(0, r_.max_body_bytes - body.size()));
        return Error::Plain("response body exceeds the limit of " +
                            std::to_string(r_.max_body_bytes) + " bytes");
      }
      body.append(chunk);
    }
  }

private:
  // Starts one asynchronous step and waits for it, up to the nearer
  // deadline. A deadline reached closes the request.
  template <typename Start> std::optional<HttpFailure> Step(Start start) {
    {
      std::lock_guard<std::mutex> lock(x_->mu);
      x_->completed = false;
      ResetEvent(x_->done);
    }
    if (!start())
      return Failure(GetLastError());
    for (;;) {
      UpdateDeadlines();
      const auto wait = static_cast<DWORD>(std::min<int64_t>(
          deadlines_.LeftMs(SteadyClock::now(), INFINITE), INFINITE));
      const DWORD got = WaitForSingleObject(x_->done, wait);
      std::optional<HttpFailure> expired;
      {
        std::lock_guard<std::mutex> lock(x_->mu);
        UpdateDeadlinesLocked();
        const bool passed =
            deadlines_.Passed(SteadyClock::now()) != HttpDeadline::kNone;
        if (x_->completed) {
          if (x_->error != 0)
            return FailureLocked(x_->error);
          if (passed)
            return FailureLocked(ERROR_WINHTTP_TIMEOUT);
          return std::nullopt;
        }
        if (got == WAIT_TIMEOUT && passed)
          expired = FailureLocked(ERROR_WINHTTP_TIMEOUT);
      }
      if (expired) {
        // Outside the lock: closing may run the callback on this thread.
        req_.reset();
        return expired;
      }
    }
  }

  DWORD Bytes() {
    std::lock_guard<std::mutex> lock(x_->mu);
    return x_->bytes;
  }

  DWORD Status() {
    DWORD status = 0;
    DWORD size = sizeof status;
    WinHttpQueryHeaders(
        req_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
        WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
    return status;
  }

  // The connection's deadline starts with the connection the request went
  // out on; the connect deadline with the making of a connection.
  void UpdateDeadlines() {
    std::lock_guard<std::mutex> lock(x_->mu);
    UpdateDeadlinesLocked();
  }
  void UpdateDeadlinesLocked() {
    if (x_->connected_at)
      deadlines_.ConnectionOpened(*x_->connected_at);
    deadlines_.Dialing(x_->dialing_since);
  }

  void SetStepTimeouts() {
    const SteadyTime now = SteadyClock::now();
    auto connect = static_cast<int>(
        std::min<int64_t>(deadlines_.LeftMs(now, 0), 0x7fffffff));
    if (r_.connect_timeout_ms > 0) {
      const int asked = static_cast<int>(
          std::min<int64_t>(r_.connect_timeout_ms, 0x7fffffff));
      connect = connect == 0 ? asked : std::min(connect, asked);
    }
    // 0 keeps WinHTTP's defaults for resolving and connecting.
    const auto step = static_cast<int>(
        std::min<int64_t>(deadlines_.LeftMs(now, kDefaultStepMs), 0x7fffffff));
    WinHttpSetTimeouts(req_.get(), connect, connect == 0 ? 60'000 : connect,
                       step, step);
    DWORD head = static_cast<DWORD>(step);
    WinHttpSetOption(req_.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head,
                     sizeof head);
  }

  HttpFailure Failure(DWORD code) {
    std::lock_guard<std::mutex> lock(x_->mu);
    return FailureLocked(code);
  }

  // What WinHTTP's error and the exchange so far tell of a failed step.
  HttpFailure FailureLocked(DWORD code) const {
    const Exchange &x = *x_;
    HttpFailure f;
    f.cause = ErrorText(code);
    f.target = x.target;
    f.proxy = proxy_;
    f.local = x.local;
    f.remote = x.remote;
    if (code == ERROR_WINHTTP_REDIRECT_FAILED &&
        x.redirects >= r_.max_redirects) {
      f.phase = HttpPhase::kRedirect;
    } else if (code == ERROR_WINHTTP_INVALID_URL ||
               code == ERROR_WINHTTP_UNRECOGNIZED_SCHEME) {
      f.phase = HttpPhase::kUrl;
    } else if (x.established) {
      f.phase = x.request_sent ? HttpPhase::kRead : HttpPhase::kSend;
    } else if (IsTlsFailure(code)) {
      f.phase = HttpPhase::kTls;
      const std::string why = SecureFailureText(x.secure_failure);
      if (!why.empty())
        f.cause = why;
    } else if (!r_.proxy.empty()) {
      f.phase = HttpPhase::kProxy;
    } else if (code == ERROR_WINHTTP_NAME_NOT_RESOLVED) {
      f.phase = HttpPhase::kResolve;
    } else {
      f.phase = HttpPhase::kConnect;
    }
    const HttpDeadline passed = deadlines_.Passed(SteadyClock::now());
    if (x.established && passed == HttpDeadline::kConnectionAge) {
      f.deadline = passed;
    } else if (code == ERROR_WINHTTP_TIMEOUT) {
      f.deadline = passed;
    }
    return f;
  }

  const HttpRequest &r_;
  const std::string proxy_; // "host:port" of the proxy; empty when direct
  HttpDeadlines deadlines_;
  ExchangeRef x_ = std::make_shared<Exchange>();
  // The callback's reference until it is handed over in Open.
  ExchangeRef *context_ = new ExchangeRef(x_);
  ScopedInternet connect_;
  ScopedInternet req_;
};

class WinHttpTransport : public HttpTransport {
public:
  HttpResult Send(const HttpRequest &request) override {
    if (std::optional<HttpFailure> refused = RefusedRequest(request))
      return {*refused, request};
    if (std::optional<std::string> scheme = ForeignScheme(request.url)) {
      return {UrlFailure("Protocol \"" + *scheme + "\" not supported"),
              request};
    }
    std::optional<UrlParts> url = CrackUrl(Utf8ToWide(request.url));
    if (!url || (url->scheme != INTERNET_SCHEME_HTTP &&
                 url->scheme != INTERNET_SCHEME_HTTPS)) {
      return {UrlFailure(ErrorText(ERROR_WINHTTP_INVALID_URL)), request};
    }
    ProxyChoice proxy;
    if (std::optional<HttpFailure> failure =
            ParseProxy(request.proxy, &proxy)) {
      return {*failure, request};
    }
    HINTERNET session = sessions_.For(proxy.name);
    if (session == nullptr) {
      return {SetupFailure("HTTP client unavailable: " +
                           SystemErrorText(GetLastError())),
              request};
    }
    const std::string target = Authority(url->host, url->port);
    FamilyRoute route{url->host, false};
    const bool confined =
        request.family != IpFamily::kAny && proxy.name.empty();
    if (confined) {
      const int64_t bound = request.connect_timeout_ms > 0
                                ? request.connect_timeout_ms
                                : kDefaultStepMs;
      Result<FamilyRoute> chosen = RouteFor(url->host, request.family, bound);
      if (!chosen.ok()) {
        HttpFailure f;
        f.phase = HttpPhase::kResolve;
        f.target = target;
        f.cause = chosen.error().Text();
        return {f, request};
      }
      route = std::move(chosen).value();
    }
    Call call(request, target, WideToUtf8(proxy.name));
    if (std::optional<HttpFailure> failure =
            call.Open(session, url.value(), route)) {
      return {*failure, request};
    }
    if (std::optional<HttpFailure> failure = call.SendForHead(proxy))
      return {*failure, request};
    if (confined) {
      if (std::optional<HttpFailure> failure = call.CheckFamily())
        return {*failure, request};
    }
    if (route.by_address) {
      if (std::optional<HttpFailure> failure = call.CheckServerName())
        return {*failure, request};
    }
    HttpResult head = call.ReadHead();
    if (!head.ok())
      return head;
    HttpResponse response = std::move(head).value();
    if (request.method != "HEAD")
      response.body_error = call.ReadBody(&response);
    return response;
  }

private:
  SessionPool sessions_;
};

} // namespace
} // namespace winhttp

std::unique_ptr<HttpTransport> HttpTransport::Create(const TransportOptions &) {
  return std::make_unique<winhttp::WinHttpTransport>();
}

// The system's certificate store is the one store already.
HttpTransportFactory SharingTrust(const TransportOptions &options) {
  return [options] { return HttpTransport::Create(options); };
}

} // namespace kiro::platform
