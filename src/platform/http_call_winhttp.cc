/*
 * Carries one HTTP request through WinHTTP's asynchronous calls while the calling thread sees
 * plain blocking methods. Open must come first, since it makes the request handle the other steps
 * use; SendForHead then sends and waits for the head, the two checks look at the connection it
 * came over, and ReadHead and ReadBody hand over the response. Step is the one place that waits:
 * it starts an operation and sleeps until its completion is recorded in x_ or a deadline passes.
 * What x_ records about the connection is read under its mutex, and it also decides which phase a
 * failure is reported in.
 */
#include "platform/http_call_winhttp.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "platform/http_errors_winhttp.h"
#include "platform/http_head.h"
#include "platform/win32_text.h"

namespace kiro::platform::winhttp {
namespace {

using SteadyClock = std::chrono::steady_clock;

}  // namespace

Call::Call(const HttpRequest& request, std::string target, std::string proxy)
    : r_(request), proxy_(std::move(proxy)), deadlines_(request, SteadyClock::now()) {
  x_->body = request.body;
  const MutexLock lock(x_->mu);
  x_->target = std::move(target);
}

// The request handle goes before the connection it was opened on. context_ is non-null here only
// if Open never handed it to the request; otherwise the delete does nothing.
Call::~Call() {
  req_.reset();
  connect_.reset();
  delete context_;
}

// Runs one asynchronous operation to its end; nullopt means it completed in time. `start` must
// leave its error in GetLastError when it returns false. After a deadline failure req_ is empty,
// so the caller must stop using the request.
template <typename Start>
std::optional<HttpFailure> Call::Step(Start start) {
  {
    // Cleared before the start: the completion may arrive on another thread before start()
    // returns, and clearing afterwards would wipe it out and leave the loop waiting for nothing.
    const MutexLock lock(x_->mu);
    x_->completed = false;
    ResetEvent(x_->done);
  }
  if (!start()) return Failure(GetLastError());
  for (;;) {
    UpdateDeadlines();
    // With no deadline the wait is INFINITE; the minimum keeps a longer 64-bit remainder from
    // wrapping in the DWORD.
    const auto wait = static_cast<DWORD>(
        std::min<int64_t>(deadlines_.LeftMs(SteadyClock::now(), INFINITE), INFINITE));
    const DWORD got = WaitForSingleObject(x_->done, wait);
    std::optional<HttpFailure> expired;
    {
      // Looked at again after the wait, because a connection may have opened meanwhile and changed
      // which deadline counts.
      const MutexLock lock(x_->mu);
      UpdateDeadlinesLocked();
      const bool passed = deadlines_.Passed(SteadyClock::now()) != HttpDeadline::kNone;
      // Tested before the wait's result, so a completion that lands just as the wait times out is
      // not lost. Its own error wins over a passed deadline, but a success that comes too late is
      // still a time-out.
      if (x_->completed) {
        if (x_->error != 0) return FailureLocked(x_->error);
        if (passed) return FailureLocked(ERROR_WINHTTP_TIMEOUT);
        return std::nullopt;
      }
      // Described while the lock is held and before the handle is closed. If the wait ran out but
      // no deadline has passed after the update, the loop waits again with the new remainder.
      if (got == WAIT_TIMEOUT && passed) expired = FailureLocked(ERROR_WINHTTP_TIMEOUT);
    }
    if (expired) {
      // Outside the lock: closing may run the callback on this thread.
      req_.reset();
      return expired;
    }
  }
}

// Sets up everything that must be in place before sending. On a failure part of the way, the
// handles made so far stay with the Call and its destructor closes them.
std::optional<HttpFailure> Call::Open(HINTERNET session, const UrlParts& url,
                                      const FamilyRoute& route) {
  connect_.reset(WinHttpConnect(session, route.server.c_str(), url.port, 0));
  if (!connect_) return Failure(GetLastError());
  // The URL goes out exactly as given: it is already escaped, and a request
  // signature covers its query.
  const DWORD flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                      (url.scheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
  req_.reset(WinHttpOpenRequest(connect_.get(), Utf8ToWide(r_.method).c_str(),
                                url.path_and_query.c_str(), nullptr, WINHTTP_NO_REFERER,
                                WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  if (!req_) return Failure(GetLastError());
  const auto fail = [](const char* what) {
    return SetupFailure(std::string("HTTP client setup failed: ") + what + ": " +
                        SystemErrorText(GetLastError()));
  };
  // Installed before the context is attached, because attaching passes ownership to the callback.
  // If either call fails, context_ is still set and the destructor deletes it.
  if (WinHttpSetStatusCallback(req_.get(), OnStatus, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0) ==
      WINHTTP_INVALID_STATUS_CALLBACK) {
    return fail("status callback");
  }
  auto context = reinterpret_cast<DWORD_PTR>(context_);
  if (!WinHttpSetOption(req_.get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context)) {
    return fail("context");
  }
  context_ = nullptr;  // from here on the callback frees it
  // No cookies: each request carries exactly what the caller put on it.
  DWORD features = WINHTTP_DISABLE_COOKIES;
  // With redirects off, a 3xx answer comes back as the response itself.
  if (r_.max_redirects <= 0) features |= WINHTTP_DISABLE_REDIRECTS;
  if (r_.max_connection_age_ms > 0) features |= WINHTTP_DISABLE_KEEP_ALIVE;
  if (!WinHttpSetOption(req_.get(), WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features)) {
    return fail("features");
  }
  if (r_.max_redirects > 0) {
    // This policy also follows a redirect from HTTPS to plain HTTP, which is why CheckServerName
    // looks at the scheme of the final URL and not of the first.
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
    DWORD max = static_cast<DWORD>(r_.max_redirects);
    if (!WinHttpSetOption(req_.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy) ||
        !WinHttpSetOption(req_.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &max,
                          sizeof max)) {
      return fail("redirects");
    }
  }
  std::wstring headers;
  if (route.by_address) {
    // The name, not the address: the server picks its site by it.
    const bool default_port =
        url.port == (url.scheme == INTERNET_SCHEME_HTTPS ? INTERNET_DEFAULT_HTTPS_PORT
                                                         : INTERNET_DEFAULT_HTTP_PORT);
    headers += L"Host: " + url.host +
               (default_port ? std::wstring() : L":" + std::to_wstring(url.port)) + L"\r\n";
    // The name is checked against the certificate here, in CheckServerName.
    DWORD security = SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    if (url.scheme == INTERNET_SCHEME_HTTPS &&
        !WinHttpSetOption(req_.get(), WINHTTP_OPTION_SECURITY_FLAGS, &security, sizeof security)) {
      return fail("security flags");
    }
  }
  for (const HttpHeader& h : r_.headers) {
    headers += Utf8ToWide(h.name) + L": " + Utf8ToWide(h.value) + L"\r\n";
  }
  if (!headers.empty() &&
      !WinHttpAddRequestHeaders(req_.get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                                WINHTTP_ADDREQ_FLAG_ADD)) {
    return fail("request headers");
  }
  return std::nullopt;
}

// Sends at most twice. The first try goes without the proxy credentials; if the answer is 407 and
// there are some, they are set on the same handle and the request is sent again. A second 407 is
// returned as an ordinary response, so wrong credentials cannot loop.
std::optional<HttpFailure> Call::SendForHead(const ProxyChoice& proxy) {
  const bool has_credentials = !proxy.user.empty() || !proxy.password.empty();
  for (bool credentials_sent = false;;) {
    // Set anew for each try, as the first one has used up part of the time.
    SetStepTimeouts();
    const auto size = static_cast<DWORD>(x_->body.size());
    // WinHTTP reads the body until the send completes, so it is taken from x_ and not from a
    // local. It goes out in one piece, hence the same size for this part and for the total.
    std::optional<HttpFailure> failure = Step([&] {
      return WinHttpSendRequest(req_.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                size == 0 ? WINHTTP_NO_REQUEST_DATA : x_->body.data(), size, size,
                                0);
    });
    if (!failure) failure = Step([&] { return WinHttpReceiveResponse(req_.get(), nullptr); });
    if (failure) return failure;
    if (!has_credentials || credentials_sent || Status() != HTTP_STATUS_PROXY_AUTH_REQ) {
      return std::nullopt;
    }
    if (!WinHttpSetCredentials(req_.get(), WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                               proxy.user.c_str(), proxy.password.c_str(), nullptr)) {
      return Failure(GetLastError());
    }
    credentials_sent = true;
  }
}

// Holds the peer address recorded during the connection against the family asked for. With
// AF_UNSPEC there is nothing to compare, and the check passes.
std::optional<HttpFailure> Call::CheckFamily() {
  const MutexLock lock(x_->mu);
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

// Matches the certificate against the host the request ended at, after any redirects. It needs a
// request whose response head has arrived.
std::optional<HttpFailure> Call::CheckServerName() {
  DWORD size = 0;
  // This call only asks for the size, in bytes. A size of 200 gives 100 + 1 characters, so the
  // second call is offered 202 bytes; the extra one also keeps the buffer from being empty.
  WinHttpQueryOption(req_.get(), WINHTTP_OPTION_URL, nullptr, &size);
  std::wstring final_url(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(final_url.size() * sizeof(wchar_t));
  std::optional<UrlParts> url;
  if (WinHttpQueryOption(req_.get(), WINHTTP_OPTION_URL, final_url.data(), &size)) {
    final_url.resize(size / sizeof(wchar_t));
    url = CrackUrl(WideToUtf8(final_url));
  }
  HttpFailure f;
  f.phase = HttpPhase::kTls;
  {
    const MutexLock lock(x_->mu);
    f.target = x_->target;
  }
  const auto fail = [&f](std::string cause) {
    f.cause = std::move(cause);
    return f;
  };
  if (!url) return fail("no final URL");
  if (url->scheme != INTERNET_SCHEME_HTTPS) return std::nullopt;
  // From here on failures name the final server, which after a redirect differs from the recorded
  // target.
  f.target = Authority(url->host, url->port);
  PCCERT_CONTEXT cert = nullptr;
  size = sizeof cert;
  if (!WinHttpQueryOption(req_.get(), WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) ||
      cert == nullptr) {
    return fail("no server certificate");
  }
  const std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)> owned_cert(
      cert, CertFreeCertificateContext);
  CERT_CHAIN_PARA chain_para{};
  chain_para.cbSize = sizeof chain_para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The certificate's own store is passed along because it holds the intermediates the server
  // sent, which the chain may need.
  if (!CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &chain_para, 0, nullptr,
                               &chain)) {
    return fail("certificate is invalid");
  }
  const std::unique_ptr<const CERT_CHAIN_CONTEXT, decltype(&CertFreeCertificateChain)> owned_chain(
      chain, CertFreeCertificateChain);
  std::wstring name = url->host;
  // An IPv6 host is bracketed in a URL but not in a certificate: "[::1]" has 5 characters, and the
  // 3 after the first give "::1".
  if (name.size() > 1 && name.front() == L'[') name = name.substr(1, name.size() - 2);
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = name.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  // A true return only says that the policy could be evaluated; the verdict is in status.dwError,
  // so both are tested.
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
    return fail("certificate is invalid");
  }
  if (status.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH)) {
    return fail("certificate is not valid for this host name");
  }
  if (status.dwError != 0) return fail(SystemErrorText(status.dwError));
  return std::nullopt;
}

HttpResult Call::ReadHead() {
  DWORD size = 0;
  WinHttpQueryHeaders(req_.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(raw.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(req_.get(), WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    HttpFailure failure = Failure(GetLastError());
    failure.cause = "reading the response head: " + failure.cause;
    return {std::move(failure), r_};
  }
  raw.resize(size / sizeof(wchar_t));
  // The status line, then one header a line, in the order received.
  HttpResponse response;
  HeadReader head(&response);
  // The raw head ends its lines with CRLF, so each piece still carries its "\r" when it reaches
  // the reader.
  for (const std::string& line : Split(WideToUtf8(raw), '\n')) head.Line(line);
  return response;
}

// Alternates between asking how much has arrived and reading it, until either count is zero, which
// is the normal end. With a sink the chunks go there, the body stays untouched and the size limit
// is not applied.
Error Call::ReadBody(HttpResponse* response) {
  for (;;) {
    // What has arrived, without waiting to fill the buffer.
    if (auto f = Step([&] { return WinHttpQueryDataAvailable(req_.get(), nullptr); })) {
      return FailureError(*f, r_);
    }
    DWORD available = Bytes();
    if (available == 0) return Error();
    // What does not fit the buffer is left for the next round.
    const DWORD want = std::min<DWORD>(available, sizeof x_->buf);
    if (auto f = Step([&] { return WinHttpReadData(req_.get(), x_->buf, want, nullptr); })) {
      return FailureError(*f, r_);
    }
    const DWORD n = Bytes();
    if (n == 0) return Error();
    const std::string_view chunk(x_->buf, n);
    if (r_.sink != nullptr) {
      if (Error e = r_.sink->Write(chunk); e) return e;
      continue;
    }
    std::string& body = response->body;
    // With a limit of 10, 8 bytes held and 5 arriving, 2 are kept and the error is returned;
    // exactly 10 bytes pass. A limit of 0 means none.
    if (r_.max_body_bytes != 0 && body.size() + n > r_.max_body_bytes) {
      body.append(chunk.substr(0, r_.max_body_bytes - body.size()));
      return Error::Plain("response body exceeds the limit of " +
                          std::to_string(r_.max_body_bytes) + " bytes");
    }
    body.append(chunk);
  }
}

// The count belongs to the last completed operation: bytes available after a query, bytes read
// after a read. Call it before starting the next Step.
DWORD Call::Bytes() {
  const MutexLock lock(x_->mu);
  return x_->bytes;
}

// Stays 0 if the query fails, which no caller can take for a 407.
DWORD Call::Status() {
  DWORD status = 0;
  DWORD size = sizeof status;
  WinHttpQueryHeaders(req_.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  return status;
}

void Call::UpdateDeadlines() {
  const MutexLock lock(x_->mu);
  UpdateDeadlinesLocked();
}
// The caller holds x_->mu, since the times come from the shared state.
void Call::UpdateDeadlinesLocked() {
  if (x_->connected_at) deadlines_.ConnectionOpened(*x_->connected_at);
  deadlines_.Dialing(x_->dialing_since);
}

// The connect limit is the smaller of the time left and the time asked for: 2000 ms left and 5000
// asked give 2000. Without a deadline the asked value stands alone.
void Call::SetStepTimeouts() {
  const SteadyTime now = SteadyClock::now();
  auto connect = static_cast<int>(std::min<int64_t>(deadlines_.LeftMs(now, 0), 0x7fffffff));
  if (r_.connect_timeout_ms > 0) {
    const int asked = static_cast<int>(std::min<int64_t>(r_.connect_timeout_ms, 0x7fffffff));
    connect = connect == 0 ? asked : std::min(connect, asked);
  }
  // 0 keeps WinHTTP's defaults for resolving and connecting.
  const auto step =
      static_cast<int>(std::min<int64_t>(deadlines_.LeftMs(now, kDefaultStepMs), 0x7fffffff));
  // A zero here means no limit at all. That is the default for resolving, but for connecting the
  // default is 60 seconds and has to be spelled out.
  WinHttpSetTimeouts(req_.get(), connect, connect == 0 ? 60'000 : connect, step, step);
  DWORD head = static_cast<DWORD>(step);
  WinHttpSetOption(req_.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &head, sizeof head);
}

// Takes the lock itself, so code already holding it must call FailureLocked.
HttpFailure Call::Failure(DWORD code) {
  const MutexLock lock(x_->mu);
  return FailureLocked(code);
}

// The first matching case names the phase, so the order matters: once the connection is
// established, even a TLS error code counts as sending or reading.
HttpFailure Call::FailureLocked(DWORD code) const {
  HttpFailure f;
  f.cause = ErrorText(code);
  f.target = x_->target;
  f.proxy = proxy_;
  f.local = x_->local;
  f.remote = x_->remote;
  // The code alone does not prove that the limit was hit; with fewer redirects than allowed, the
  // failure falls through to the cases below.
  if (code == ERROR_WINHTTP_REDIRECT_FAILED && x_->redirects >= r_.max_redirects) {
    f.phase = HttpPhase::kRedirect;
  } else if (code == ERROR_WINHTTP_INVALID_URL || code == ERROR_WINHTTP_UNRECOGNIZED_SCHEME) {
    f.phase = HttpPhase::kUrl;
  } else if (x_->established) {
    f.phase = x_->request_sent ? HttpPhase::kRead : HttpPhase::kSend;
  } else if (IsTlsFailure(code)) {
    f.phase = HttpPhase::kTls;
    const std::string why = SecureFailureText(x_->secure_failure);
    if (!why.empty()) f.cause = why;
  } else if (!r_.proxy.empty()) {
    f.phase = HttpPhase::kProxy;
  } else if (code == ERROR_WINHTTP_NAME_NOT_RESOLVED) {
    f.phase = HttpPhase::kResolve;
  } else {
    f.phase = HttpPhase::kConnect;
  }
  const HttpDeadline passed = deadlines_.Passed(SteadyClock::now());
  // A connection that outlived its age limit is reported so whatever error ended it. The other
  // deadlines are named only when the error itself is a time-out.
  if (x_->established && passed == HttpDeadline::kConnectionAge) {
    f.deadline = passed;
  } else if (code == ERROR_WINHTTP_TIMEOUT) {
    f.deadline = passed;
  }
  return f;
}

}  // namespace kiro::platform::winhttp
