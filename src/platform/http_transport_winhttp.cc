// The HTTP transport on WinHTTP, in its synchronous mode. One WinHTTP session
// per transport: the session keeps its connections open between requests, so
// it is the transport's connection pool.
//
// Trust: certificates and host names are checked by the system against the
// Windows certificate store (its Root store decides); WinHTTP has no way to
// replace that store, so SSL_CERT_FILE is not read here.
//
// Time-outs: WinHTTP bounds each blocking step (name resolution, connect,
// each send and each receive) on its own. Before every step the transport
// sets the step's bound to what is left of the request's deadlines, and after
// it checks them, so the whole exchange ends near its deadline.
//
// Connection age: WinHTTP gives no say over which pooled connection a request
// takes, so a request with a connection age gets a connection of its own that
// is closed after it; its age counts from the moment it was connected.
//
// A status callback follows the request as WinHTTP runs it: connection set-up,
// the moment the request goes out on a ready connection, and redirects. That
// tells a failed read on an established connection from everything else.
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h before windows.h and winhttp.h: they need its types.
#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/text.h"
#include "platform/http_transport.h"
#include "platform/win32_text.h"

namespace kiro::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;
using SteadyTime = SteadyClock::time_point;

struct InternetDeleter {
  void operator()(void* h) const { WinHttpCloseHandle(h); }
};
using ScopedInternet = std::unique_ptr<void, InternetDeleter>;

// What WinHttpCrackUrl finds in a URL, as owned text.
struct UrlParts {
  INTERNET_SCHEME scheme = 0;
  std::wstring scheme_name;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring user;
  std::wstring password;
  std::wstring path_and_query;  // "/" when the URL has none
};

std::optional<UrlParts> CrackUrl(const std::wstring& url) {
  URL_COMPONENTS c{};
  c.dwStructSize = sizeof c;
  c.dwSchemeLength = static_cast<DWORD>(-1);
  c.dwHostNameLength = static_cast<DWORD>(-1);
  c.dwUserNameLength = static_cast<DWORD>(-1);
  c.dwPasswordLength = static_cast<DWORD>(-1);
  c.dwUrlPathLength = static_cast<DWORD>(-1);
  c.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &c)) return std::nullopt;
  const auto text = [](const wchar_t* p, DWORD n) {
    return p == nullptr ? std::wstring() : std::wstring(p, n);
  };
  UrlParts parts;
  parts.scheme = c.nScheme;
  parts.scheme_name = text(c.lpszScheme, c.dwSchemeLength);
  parts.host = text(c.lpszHostName, c.dwHostNameLength);
  parts.port = c.nPort;
  parts.user = text(c.lpszUserName, c.dwUserNameLength);
  parts.password = text(c.lpszPassword, c.dwPasswordLength);
  parts.path_and_query =
      text(c.lpszUrlPath, c.dwUrlPathLength) + text(c.lpszExtraInfo, c.dwExtraInfoLength);
  if (parts.path_and_query.empty() || parts.path_and_query[0] != L'/') {
    parts.path_and_query.insert(0, L"/");
  }
  return parts;
}

// "host:port", the host in brackets when it is an IPv6 literal.
std::string Authority(const std::wstring& host, INTERNET_PORT port) {
  std::string h = WideToUtf8(host);
  if (h.find(':') != std::string::npos && h.front() != '[') h = "[" + h + "]";
  return h + ":" + std::to_string(port);
}

// %XX sequences decoded; anything else kept as it is.
std::wstring PercentDecode(const std::wstring& text) {
  const std::string utf8 = WideToUtf8(text);
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto hex = [](char c) {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    if (utf8[i] == '%' && i + 2 < utf8.size() && hex(utf8[i + 1]) >= 0 &&
        hex(utf8[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(utf8[i + 1]) * 16 + hex(utf8[i + 2])));
      i += 2;
    } else {
      out.push_back(utf8[i]);
    }
  }
  return Utf8ToWide(out);
}

std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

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

// Everything one Send learns while WinHTTP runs the request. The status
// callback runs on the sending thread, inside the WinHTTP calls.
struct Exchange {
  const HttpRequest* request = nullptr;
  std::string target;  // "host:port" of the URL being fetched (after redirects)
  int redirects = 0;
  // The request went out on a ready connection (TCP, proxy tunnel and TLS
  // done), and no new connection has been started since.
  bool established = false;
  std::string local;  // that connection's addresses, ip:port
  std::string remote;
  std::optional<SteadyTime> connected_at;  // when the newest connection was made
  DWORD secure_failure = 0;                // WINHTTP_CALLBACK_STATUS_FLAG_* of a TLS failure
};

void CALLBACK OnStatus(HINTERNET handle, DWORD_PTR context, DWORD status, void* info,
                       DWORD info_length) {
  auto* x = reinterpret_cast<Exchange*>(context);
  if (x == nullptr) return;
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER:
      x->established = false;
      break;
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
      x->connected_at = SteadyClock::now();
      break;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST: {
      x->established = true;
      WINHTTP_CONNECTION_INFO ci{};
      ci.cbSize = sizeof ci;
      DWORD size = sizeof ci;
      if (WinHttpQueryOption(handle, WINHTTP_OPTION_CONNECTION_INFO, &ci, &size)) {
        x->local = SockaddrText(ci.LocalAddress);
        x->remote = SockaddrText(ci.RemoteAddress);
      }
      break;
    }
    case WINHTTP_CALLBACK_STATUS_REDIRECT:
      ++x->redirects;
      if (info != nullptr && info_length > 0) {
        const std::wstring url(static_cast<const wchar_t*>(info));
        if (std::optional<UrlParts> parts = CrackUrl(url)) {
          x->target = Authority(parts->host, parts->port);
        }
      }
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      if (info != nullptr) x->secure_failure = *static_cast<const DWORD*>(info);
      break;
    default:
      break;
  }
}

std::string SecureFailureText(DWORD flags) {
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) {
    return "certificate signed by unknown authority";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_SEC_CERT_CN_INVALID) {
    return "certificate is not valid for this host name";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_SEC_CERT_DATE_INVALID) {
    return "certificate has expired or is not yet valid";
  }
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return "certificate is revoked";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) return "certificate is invalid";
  return "";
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

// The deadlines of one request and the step bounds they leave.
class Deadlines {
 public:
  explicit Deadlines(const HttpRequest& r) {
    if (r.timeout_ms > 0) overall_ = SteadyClock::now() + std::chrono::milliseconds(r.timeout_ms);
  }

  void SetConnectionAge(SteadyTime connected_at, int64_t max_age_ms) {
    if (max_age_ms > 0) age_ = connected_at + std::chrono::milliseconds(max_age_ms);
  }

  bool OverallPassed() const { return overall_ && SteadyClock::now() >= *overall_; }
  bool AgePassed() const { return age_ && SteadyClock::now() >= *age_; }

  // Milliseconds left before the nearer deadline, at least 1 so that WinHTTP
  // fails the step at once rather than reading 0 as "no limit"; `fallback`
  // when no deadline is set.
  int Left(int fallback) const {
    std::optional<SteadyTime> nearest = overall_;
    if (age_ && (!nearest || *age_ < *nearest)) nearest = age_;
    if (!nearest) return fallback;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*nearest - SteadyClock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 1, 0x7fffffff));
  }

 private:
  std::optional<SteadyTime> overall_;
  std::optional<SteadyTime> age_;
};

// WinHTTP's own bound of a single send or receive when the request sets no
// deadline.
constexpr int kDefaultStepMs = 30'000;

class WinHttpTransport : public HttpTransport {
 public:
  WinHttpTransport() {
    // No user agent of WinHTTP's own: the request's headers say all.
    session_.reset(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session_) {
      open_error_ = GetLastError();
      return;
    }
    // Windows 7 offers only TLS 1.0 unless asked; TLS 1.3 exists from
    // Windows 11 on, and older systems refuse the flag.
    DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
    if (!WinHttpSetOption(session_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                          sizeof protocols)) {
      protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;
      WinHttpSetOption(session_.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
    }
  }

  Result<HttpResponse> Send(const HttpRequest& request) override {
    if (!session_) {
      return Error::Plain("HTTP client unavailable: " + SystemErrorText(open_error_));
    }
    if (request.method != "GET" && request.method != "HEAD" && request.method != "POST") {
      return Error::Plain("unsupported HTTP method \"" + request.method + "\"");
    }
    std::optional<UrlParts> url = CrackUrl(Utf8ToWide(request.url));
    if (!url || (url->scheme != INTERNET_SCHEME_HTTP && url->scheme != INTERNET_SCHEME_HTTPS)) {
      return Error::Plain("unusable URL: \"" + request.url + "\"");
    }
    Exchange x;
    x.request = &request;
    x.target = Authority(url->host, url->port);
    Deadlines deadlines(request);

    ScopedInternet connect(WinHttpConnect(session_.get(), url->host.c_str(), url->port, 0));
    if (!connect) return Failure(GetLastError(), x, deadlines);
    // The URL goes out exactly as given: it is already escaped, and a request
    // signature covers its query.
    const DWORD open_flags = WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                             (url->scheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0);
    ScopedInternet req(WinHttpOpenRequest(connect.get(), Utf8ToWide(request.method).c_str(),
                                          url->path_and_query.c_str(), nullptr, WINHTTP_NO_REFERER,
                                          WINHTTP_DEFAULT_ACCEPT_TYPES, open_flags));
    if (!req) return Failure(GetLastError(), x, deadlines);
    if (Error e = Configure(req.get(), request); e) return e;

    SetStepTimeouts(req.get(), request, deadlines);
    const DWORD body_size = static_cast<DWORD>(request.body.size());
    if (!WinHttpSendRequest(req.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                            const_cast<char*>(request.body.data()), body_size, body_size,
                            reinterpret_cast<DWORD_PTR>(&x)) ||
        !ReceiveHead(req.get(), request, &x, &deadlines)) {
      return Failure(GetLastError(), x, deadlines);
    }
    Result<HttpResponse> head = ReadHead(req.get());
    if (!head.ok()) return head.error();
    HttpResponse response = std::move(head).value();
    if (request.method != "HEAD") response.body_error = ReadBody(req.get(), x, deadlines, &response);
    return response;
  }

 private:
  // Everything set on the request before it is sent. Failures here are
  // failures of the request's set-up, before any connection.
  static Error Configure(HINTERNET req, const HttpRequest& r) {
    const auto fail = [](const char* what) {
      return Error::Plain(std::string("HTTP client setup failed: ") + what + ": " +
                          SystemErrorText(GetLastError()));
    };
    if (WinHttpSetStatusCallback(req, OnStatus, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0) ==
        WINHTTP_INVALID_STATUS_CALLBACK) {
      return fail("status callback");
    }
    // Neither cookies nor the system's own credentials: each request carries
    // exactly what the caller put on it.
    DWORD features = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
    if (r.max_redirects <= 0) features |= WINHTTP_DISABLE_REDIRECTS;
    if (r.max_connection_age_ms > 0) features |= WINHTTP_DISABLE_KEEP_ALIVE;
    if (!WinHttpSetOption(req, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features)) {
      return fail("features");
    }
    if (r.max_redirects > 0) {
      DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
      DWORD max = static_cast<DWORD>(r.max_redirects);
      if (!WinHttpSetOption(req, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy) ||
          !WinHttpSetOption(req, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &max, sizeof max)) {
        return fail("redirects");
      }
    }
    if (Error e = SetProxy(req, r); e) return e;
    std::wstring headers;
    for (const HttpHeader& h : r.headers) {
      headers += Utf8ToWide(h.name) + L": " + Utf8ToWide(h.value) + L"\r\n";
    }
    if (!headers.empty() &&
        !WinHttpAddRequestHeaders(req, headers.c_str(), static_cast<DWORD>(headers.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD)) {
      return fail("request headers");
    }
    return Error();
  }

  // The request's proxy, "http://[user:password@]host[:port]", for this
  // request only, loopback targets included; the credentials go to the
  // proxy alone, as Basic credentials.
  static Error SetProxy(HINTERNET req, const HttpRequest& r) {
    if (r.proxy.empty()) return Error();
    const std::string with_scheme =
        r.proxy.find("://") == std::string::npos ? "http://" + r.proxy : r.proxy;
    std::optional<UrlParts> proxy = CrackUrl(Utf8ToWide(with_scheme));
    if (!proxy || proxy->host.empty()) {
      return Error::Plain("proxyconnect tcp: unusable proxy URL \"" + r.proxy + "\"");
    }
    if (proxy->scheme != INTERNET_SCHEME_HTTP) {
      return Error::Plain("proxyconnect tcp: unsupported proxy scheme \"" +
                          WideToUtf8(proxy->scheme_name) + "\"");
    }
    std::wstring name = Utf8ToWide(Authority(proxy->host, proxy->port));
    // WinHTTP sends loopback targets past a named proxy unless told not to.
    std::wstring bypass = L"<-loopback>";
    WINHTTP_PROXY_INFO info{WINHTTP_ACCESS_TYPE_NAMED_PROXY, name.data(), bypass.data()};
    if (!WinHttpSetOption(req, WINHTTP_OPTION_PROXY, &info, sizeof info)) {
      return Error::Plain("proxyconnect tcp " + WideToUtf8(name) + ": " +
                          SystemErrorText(GetLastError()));
    }
    if (!proxy->user.empty() || !proxy->password.empty()) {
      const std::wstring user = PercentDecode(proxy->user);
      const std::wstring password = PercentDecode(proxy->password);
      if (!WinHttpSetCredentials(req, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC,
                                 user.c_str(), password.c_str(), nullptr)) {
        return Error::Plain("proxyconnect tcp " + WideToUtf8(name) + ": " +
                            SystemErrorText(GetLastError()));
      }
    }
    return Error();
  }

  static void SetStepTimeouts(HINTERNET req, const HttpRequest& r, const Deadlines& deadlines) {
    int connect = deadlines.Left(0);
    if (r.connect_timeout_ms > 0) {
      const int asked = static_cast<int>(std::min<int64_t>(r.connect_timeout_ms, 0x7fffffff));
      connect = connect == 0 ? asked : std::min(connect, asked);
    }
    // 0 keeps WinHTTP's defaults for resolving and connecting.
    const int step = deadlines.Left(kDefaultStepMs);
    WinHttpSetTimeouts(req, connect, connect == 0 ? 60'000 : connect, step, step);
  }

  static void SetReceiveTimeout(HINTERNET req, const Deadlines& deadlines) {
    DWORD step = static_cast<DWORD>(deadlines.Left(kDefaultStepMs));
    WinHttpSetOption(req, WINHTTP_OPTION_RECEIVE_TIMEOUT, &step, sizeof step);
  }

  // Waits for the final response's head. The connection's age starts with
  // the connection the request went out on.
  static bool ReceiveHead(HINTERNET req, const HttpRequest& r, Exchange* x, Deadlines* deadlines) {
    if (x->connected_at) deadlines->SetConnectionAge(*x->connected_at, r.max_connection_age_ms);
    SetReceiveTimeout(req, *deadlines);
    if (!WinHttpReceiveResponse(req, nullptr)) return false;
    if (x->connected_at) deadlines->SetConnectionAge(*x->connected_at, r.max_connection_age_ms);
    if (deadlines->AgePassed() || deadlines->OverallPassed()) {
      SetLastError(ERROR_WINHTTP_TIMEOUT);
      return false;
    }
    return true;
  }

  static Result<HttpResponse> ReadHead(HINTERNET req) {
    DWORD size = 0;
    WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                        WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(raw.size() * sizeof(wchar_t));
    if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                             raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
      return Error::Plain("reading the response head: " + SystemErrorText(GetLastError()));
    }
    raw.resize(size / sizeof(wchar_t));
    HttpResponse r;
    bool first = true;
    for (const std::string& line : Split(WideToUtf8(raw), '\n')) {
      std::string_view l = line;
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      if (first) {
        first = false;
        const size_t sp = l.find(' ');
        r.protocol = std::string(l.substr(0, sp));
        std::string_view rest = sp == std::string_view::npos ? "" : l.substr(sp + 1);
        const size_t sp2 = rest.find(' ');
        for (char c : rest.substr(0, sp2)) {
          if (c < '0' || c > '9') break;
          r.status = r.status * 10 + (c - '0');
        }
        if (sp2 != std::string_view::npos) r.reason = std::string(rest.substr(sp2 + 1));
        continue;
      }
      if (l.empty()) continue;
      const size_t colon = l.find(':');
      const std::string_view value = colon == std::string_view::npos ? "" : l.substr(colon + 1);
      r.headers.push_back({std::string(l.substr(0, colon)), std::string(TrimOws(value))});
    }
    return r;
  }

  // Reads the body into the response or the request's sink. Gives the
  // failure that stopped it, if any.
  static Error ReadBody(HINTERNET req, const Exchange& x, const Deadlines& deadlines,
                        HttpResponse* response) {
    const HttpRequest& r = *x.request;
    char buf[16 * 1024];
    for (;;) {
      SetReceiveTimeout(req, deadlines);
      DWORD n = 0;
      if (!WinHttpReadData(req, buf, sizeof buf, &n)) {
        return Failure(GetLastError(), x, deadlines);
      }
      if (deadlines.AgePassed() || deadlines.OverallPassed()) {
        return Failure(ERROR_WINHTTP_TIMEOUT, x, deadlines);
      }
      if (n == 0) return Error();
      const std::string_view chunk(buf, n);
      if (r.sink != nullptr) {
        if (Error e = r.sink->Write(chunk); e) return e;
        continue;
      }
      std::string& body = response->body;
      if (r.max_body_bytes != 0 && body.size() + n > r.max_body_bytes) {
        body.append(chunk.substr(0, r.max_body_bytes - body.size()));
        return Error::Plain("response body exceeds the limit of " +
                            std::to_string(r.max_body_bytes) + " bytes");
      }
      body.append(chunk);
    }
  }

  // The text of a failed request: where it failed decides its form.
  static Error Failure(DWORD code, const Exchange& x, const Deadlines& deadlines) {
    const HttpRequest& r = *x.request;
    if (code == ERROR_WINHTTP_REDIRECT_FAILED && x.redirects > r.max_redirects) {
      return Error::Plain("stopped after " + std::to_string(r.max_redirects) + " redirects");
    }
    if (code == ERROR_WINHTTP_INVALID_URL || code == ERROR_WINHTTP_UNRECOGNIZED_SCHEME) {
      return Error::Plain("unusable URL: " + SystemErrorText(code));
    }
    const std::string read_tcp = "read tcp " + x.local + "->" + x.remote + ": ";
    if (x.established && deadlines.AgePassed()) {
      return Error::Plain(read_tcp + "i/o timeout (connection open for " +
                          std::to_string(r.max_connection_age_ms) + " ms)");
    }
    if (code == ERROR_WINHTTP_TIMEOUT && deadlines.OverallPassed()) {
      return Error::Plain("request to " + x.target + " timed out after " +
                          std::to_string(r.timeout_ms) + " ms");
    }
    if (x.established) return Error::Plain(read_tcp + SystemErrorText(code));
    if (IsTlsFailure(code)) {
      const std::string why = SecureFailureText(x.secure_failure);
      return Error::Plain("tls handshake with " + x.target + ": " +
                          (why.empty() ? SystemErrorText(code) : why));
    }
    if (!r.proxy.empty()) {
      return Error::Plain("proxyconnect tcp " + ProxyAuthority(r.proxy) + ": " +
                          SystemErrorText(code));
    }
    return Error::Plain("dial tcp " + x.target + ": " + SystemErrorText(code));
  }

  static std::string ProxyAuthority(const std::string& proxy) {
    const std::string with_scheme =
        proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
    std::optional<UrlParts> parts = CrackUrl(Utf8ToWide(with_scheme));
    return parts ? Authority(parts->host, parts->port) : std::string("(unusable proxy URL)");
  }

  ScopedInternet session_;
  DWORD open_error_ = 0;
};

}  // namespace

std::unique_ptr<HttpTransport> HttpTransport::Create() {
  return std::make_unique<WinHttpTransport>();
}

}  // namespace kiro::platform
