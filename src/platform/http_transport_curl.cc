// The HTTP transport on libcurl. One easy handle per transport, kept for its
// life: libcurl keeps the handle's connections open between requests, so the
// handle is the transport's connection pool. Every option is set afresh for
// each request (curl_easy_reset keeps the live connections and caches).
//
// libcurl consults some environment variables on its own (the proxy
// variables, NO_PROXY); both are set explicitly here so that the proxy is
// exactly the one the request names. It does not read CURL_CA_BUNDLE (only
// the curl tool does); the CA bundle comes from the transport's options.
//
// Trust: transports made by SharingTrust share one trust store
// (shared_trust_curl.h) instead of libcurl's store per connection.
//
// Connection age: libcurl can refuse to reuse an old connection
// (CURLOPT_MAXLIFETIME_CONN) but has no deadline for a connection in use.
// The transport keeps the moment each connection's socket was opened, keyed
// by its address pair, and a progress callback fails the transfer once the
// connection in use reaches the asked age. libcurl calls that callback at
// least about once a second, so the deadline holds to within about a second.
#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "platform/http_deadlines.h"
#include "platform/http_failure.h"
#include "platform/http_head.h"
#include "platform/http_transport.h"
#include "platform/shared_trust_curl.h"

namespace kiro::platform {
namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using ScopedCurl = std::unique_ptr<CURL, CurlDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using ScopedSlist = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using ScopedUrl = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlString {
  char* text = nullptr;
  ~CurlString() { curl_free(text); }
};

CURLcode GlobalInit() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

std::string JoinHostPort(std::string_view ip, long port) {
  std::string host(ip);
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return host + ":" + std::to_string(port);
}

// "host:port" of a URL, without credentials; the port only when the URL
// names one, unless `default_port` asks for the scheme's.
std::string AuthorityOf(const std::string& url, bool default_port) {
  ScopedUrl u(curl_url());
  if (!u) return url;
  std::string full = url.find("://") == std::string::npos ? "http://" + url : url;
  if (curl_url_set(u.get(), CURLUPART_URL, full.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return "(unusable URL)";
  }
  CurlString host;
  CurlString port;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK) return "(no host)";
  std::string out = host.text;
  if (curl_url_get(u.get(), CURLUPART_PORT, &port.text, default_port ? CURLU_DEFAULT_PORT : 0) ==
      CURLUE_OK) {
    out += std::string(":") + port.text;
  }
  return out;
}

// Everything one Send learns while libcurl runs the transfer.
struct Exchange {
  Exchange(const HttpRequest& r, SteadyTime start) : request(&r), deadlines(r, start) {}

  CURL* curl = nullptr;
  const HttpRequest* request;
  HttpResponse response;  // the latest response; its headers restart at each status line
  HeadReader head{&response};
  // A request has been (or is being) sent on an established connection, and
  // no new connection has been started since.
  bool connected = false;
  long hop_at_connect = 0;  // redirects followed when that connection was taken
  std::string local;        // its addresses, ip:port
  std::string remote;
  bool over_cap = false;
  Error sink_error;
  // Connection age: the transport's map of when each connection was opened
  // (null when the request sets no age), and the opening time of the newest
  // socket not yet seen ready.
  std::map<std::string, SteadyTime>* opened = nullptr;
  std::optional<SteadyTime> new_socket_at;
  HttpDeadlines deadlines;
  bool expired = false;    // the transfer was stopped at the connection's age
  std::string off_family;  // the remote address of a connection of the wrong family
  ScopedStore trust;       // the shared trust store, when the transport has one
};

bool OfFamily(std::string_view ip, IpFamily family) {
  const bool v6 = ip.find(':') != std::string_view::npos;
  return family == IpFamily::kAny || (family == IpFamily::kIpv6) == v6;
}

long IpResolve(IpFamily family) {
  switch (family) {
    case IpFamily::kIpv4:
      return CURL_IPRESOLVE_V4;
    case IpFamily::kIpv6:
      return CURL_IPRESOLVE_V6;
    case IpFamily::kAny:
      break;
  }
  return CURL_IPRESOLVE_WHATEVER;
}

const char* FamilyName(IpFamily family) { return family == IpFamily::kIpv6 ? "IPv6" : "IPv4"; }

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  size_t n = size * count;
  x->head.Line(std::string_view(data, n));
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  size_t n = size * count;
  std::string_view chunk(data, n);
  if (x->request->sink != nullptr) {
    Error e = x->request->sink->Write(chunk);
    if (e) {
      x->sink_error = std::move(e);
      return 0;
    }
    return n;
  }
  std::string& body = x->response.body;
  size_t cap = x->request->max_body_bytes;
  if (cap != 0 && body.size() + n > cap) {
    body.append(chunk.substr(0, cap - body.size()));
    x->over_cap = true;
    return 0;
  }
  body.append(chunk);
  return n;
}

// A new connection is being opened: what follows until the request is sent
// is connection set-up.
int OnSocket(void* user, curl_socket_t, curlsocktype) {
  auto* x = static_cast<Exchange*>(user);
  x->connected = false;
  if (!x->new_socket_at) x->new_socket_at = std::chrono::steady_clock::now();
  return CURL_SOCKOPT_OK;
}

// The connection is ready (TCP, proxy tunnel and TLS done, or a pooled one)
// and the request goes out next.
int OnConnected(void* user, char* remote_ip, char* local_ip, int remote_port, int local_port) {
  auto* x = static_cast<Exchange*>(user);
  // A host given as an address literal is used as it is, whatever the
  // family asked for: refuse it here, before the request goes out.
  if (x->request->proxy.empty() && !OfFamily(remote_ip, x->request->family)) {
    x->off_family = remote_ip;
    return CURL_PREREQFUNC_ABORT;
  }
  x->connected = true;
  x->local = JoinHostPort(local_ip, local_port);
  x->remote = JoinHostPort(remote_ip, remote_port);
  x->hop_at_connect = 0;
  curl_easy_getinfo(x->curl, CURLINFO_REDIRECT_COUNT, &x->hop_at_connect);
  if (x->opened != nullptr) {
    // A socket opened since the last ready connection is this one; else a
    // pooled connection is reused and keeps the time it was opened.
    const std::string key = x->local + "->" + x->remote;
    SteadyTime now = std::chrono::steady_clock::now();
    if (x->new_socket_at) {
      (*x->opened)[key] = *x->new_socket_at;
    } else {
      x->opened->emplace(key, now);
    }
    x->new_socket_at.reset();
    x->deadlines.ConnectionOpened((*x->opened)[key]);
  }
  return CURL_PREREQFUNC_OK;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* x = static_cast<Exchange*>(user);
  if (x->connected &&
      x->deadlines.Passed(std::chrono::steady_clock::now()) == HttpDeadline::kConnectionAge) {
    x->expired = true;
    return 1;
  }
  return 0;
}

bool IsTlsSetupFailure(CURLcode rc) {
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

class CurlTransport : public HttpTransport {
 public:
  CurlTransport(TransportOptions options, std::shared_ptr<SharedTrust> trust)
      : options_(std::move(options)), trust_(std::move(trust)) {
    if (GlobalInit() == CURLE_OK) curl_.reset(curl_easy_init());
  }

  HttpResult Send(const HttpRequest& request) override {
    if (!curl_) {
      return {SetupFailure("HTTP client unavailable: libcurl could not be initialised"), request};
    }
    if (std::optional<HttpFailure> refused = RefusedRequest(request)) return {*refused, request};
    CURL* c = curl_.get();
    curl_easy_reset(c);
    errbuf_[0] = '\0';
    Exchange x(request, std::chrono::steady_clock::now());
    x.curl = c;
    if (request.max_connection_age_ms > 0) {
      ForgetExpired(request.max_connection_age_ms);
      x.opened = &opened_;
    }
    ScopedSlist headers;
    CURLcode rc = Configure(request, &x, &headers);
    if (rc != CURLE_OK) {
      return {SetupFailure(std::string("HTTP client setup failed: ") + curl_easy_strerror(rc)),
              request};
    }
    rc = curl_easy_perform(c);
    if (rc == CURLE_OK) return std::move(x.response);
    if (FinalHeadArrived(x)) {
      x.response.body_error = BodyError(rc, x);
      return std::move(x.response);
    }
    return {Failure(rc, x), request};
  }

 private:
  CURLcode Configure(const HttpRequest& r, Exchange* x, ScopedSlist* headers) {
    CURL* c = curl_.get();
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(c, option, value);
    };
    set(CURLOPT_ERRORBUFFER, errbuf_);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_URL, r.url.c_str());
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_IPRESOLVE, IpResolve(r.proxy.empty() ? r.family : IpFamily::kAny));
    if (r.method == "HEAD") {
      set(CURLOPT_NOBODY, 1L);
    } else if (r.method == "POST") {
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      set(CURLOPT_POSTFIELDS, r.body.data());
    }

    *headers = HeaderList(r);
    if (!*headers) return CURLE_OUT_OF_MEMORY;
    set(CURLOPT_HTTPHEADER, headers->get());
    // The request's headers go to the server only, never on a proxy CONNECT.
    set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));

    set(CURLOPT_FOLLOWLOCATION, r.max_redirects > 0 ? 1L : 0L);
    set(CURLOPT_MAXREDIRS, static_cast<long>(r.max_redirects));
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(r.connect_timeout_ms));
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout_ms));
    SetConnectionAge(r.max_connection_age_ms, set);

    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    if (!options_.ca_file.empty()) {
      set(CURLOPT_CAINFO, options_.ca_file.c_str());
      set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
      set(CURLOPT_PROXY_CAINFO, options_.ca_file.c_str());
      set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
    }
    // Only an HTTPS request looks at the store: one over plain HTTP (the
    // usual IP echo) costs nothing, and should a redirect take it to HTTPS,
    // libcurl reads the same bundle itself.
    if (trust_ && EqualsIgnoreAsciiCase(std::string_view(r.url).substr(0, 8), "https://")) {
      x->trust = trust_->Get(c);
    }
    if (x->trust) {
      set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
      set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
      set(CURLOPT_SSL_CTX_FUNCTION, UseSharedStore);
      set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(x->trust.get()));
    }

    // Always explicit: an unset proxy would let libcurl pick one from the
    // environment, an unset exclusion list would let it read NO_PROXY.
    set(CURLOPT_PROXY, r.proxy.c_str());
    set(CURLOPT_NOPROXY, "");
    set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    set(CURLOPT_HEADERFUNCTION, OnHeader);
    set(CURLOPT_HEADERDATA, x);
    set(CURLOPT_WRITEFUNCTION, OnBody);
    set(CURLOPT_WRITEDATA, x);
    set(CURLOPT_SOCKOPTFUNCTION, OnSocket);
    set(CURLOPT_SOCKOPTDATA, x);
    set(CURLOPT_PREREQFUNCTION, OnConnected);
    set(CURLOPT_PREREQDATA, x);
    if (x->opened != nullptr) {
      set(CURLOPT_XFERINFOFUNCTION, OnProgress);
      set(CURLOPT_XFERINFODATA, x);
      set(CURLOPT_NOPROGRESS, 0L);
    }
    return rc;
  }

  // libcurl counts a connection's age in whole seconds, truncated, and
  // refuses reuse only when that count exceeds the limit: a limit of L
  // seconds keeps connections up to L+1 s old. L = floor(ms/1000) - 1 keeps
  // every reused connection younger than the asked age; below 2 s that
  // leaves nothing to reuse, so each request opens a fresh connection.
  template <typename Set>
  static void SetConnectionAge(int64_t max_age_ms, Set& set) {
    if (max_age_ms <= 0) return;
    int64_t limit_s = max_age_ms / 1000 - 1;
    if (limit_s <= 0) {
      set(CURLOPT_FRESH_CONNECT, 1L);
    } else {
      set(CURLOPT_MAXLIFETIME_CONN, static_cast<long>(limit_s));
    }
  }

  // Connections older than the age are never reused (CURLOPT_MAXLIFETIME_CONN),
  // so their entries are of no more use.
  void ForgetExpired(int64_t max_age_ms) {
    const SteadyTime oldest =
        std::chrono::steady_clock::now() - std::chrono::milliseconds(max_age_ms);
    for (auto it = opened_.begin(); it != opened_.end();) {
      it = it->second < oldest ? opened_.erase(it) : std::next(it);
    }
  }

  static bool HasHeader(const HttpRequest& r, std::string_view name) {
    for (const HttpHeader& h : r.headers) {
      if (EqualsIgnoreAsciiCase(h.name, name)) return true;
    }
    return false;
  }

  // The request's headers as given, then the removals of the headers libcurl
  // would add of its own. Null when memory runs out.
  static ScopedSlist HeaderList(const HttpRequest& r) {
    ScopedSlist list;
    auto append = [&list](const std::string& line) {
      curl_slist* grown = curl_slist_append(list.get(), line.c_str());
      if (grown == nullptr) return false;
      (void)list.release();
      list.reset(grown);
      return true;
    };
    for (const HttpHeader& h : r.headers) {
      if (!append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value)) return nullptr;
    }
    bool ok = HasHeader(r, "Expect") || append("Expect:");
    if (ok && !HasHeader(r, "Accept")) ok = append("Accept:");
    if (ok && r.method == "POST" && !HasHeader(r, "Content-Type")) ok = append("Content-Type:");
    if (!ok) return nullptr;
    return list;
  }

  // The final response's head is complete: it is not an interim (1xx)
  // response and not a redirect that libcurl follows.
  static bool FinalHeadArrived(const Exchange& x) {
    const HttpResponse& r = x.response;
    if (!x.head.done() || r.status < 200) return false;
    bool follows = x.request->max_redirects > 0 && r.status >= 300 && r.status < 400 &&
                   r.Header("Location").has_value();
    return !follows;
  }

  std::string CurlText(CURLcode rc) const {
    return errbuf_[0] != '\0' ? std::string(errbuf_) : std::string(curl_easy_strerror(rc));
  }

  // True when the failure hit the connection the current request was sent on.
  bool OnEstablishedConnection(const Exchange& x) const {
    long hops = 0;
    curl_easy_getinfo(curl_.get(), CURLINFO_REDIRECT_COUNT, &hops);
    return x.connected && x.hop_at_connect == hops;
  }

  std::string CurrentTarget() const {
    char* url = nullptr;
    curl_easy_getinfo(curl_.get(), CURLINFO_EFFECTIVE_URL, &url);
    return AuthorityOf(url != nullptr ? url : "", true);
  }

  Error BodyError(CURLcode rc, const Exchange& x) const {
    if (x.sink_error) return x.sink_error;
    if (x.over_cap) {
      return Error::Plain("response body exceeds the limit of " +
                          std::to_string(x.request->max_body_bytes) + " bytes");
    }
    return FailureError(Failure(rc, x), *x.request);
  }

  // What libcurl's result and the exchange tell of a failed transfer.
  HttpFailure Failure(CURLcode rc, const Exchange& x) const {
    const HttpRequest& r = *x.request;
    HttpFailure f;
    f.cause = CurlText(rc);
    f.target = CurrentTarget();
    if (!r.proxy.empty()) f.proxy = AuthorityOf(r.proxy, false);
    f.local = x.local;
    f.remote = x.remote;
    const bool established = x.expired || OnEstablishedConnection(x);
    if (rc == CURLE_TOO_MANY_REDIRECTS) {
      f.phase = HttpPhase::kRedirect;
    } else if (rc == CURLE_URL_MALFORMAT || rc == CURLE_UNSUPPORTED_PROTOCOL) {
      f.phase = HttpPhase::kUrl;
    } else if (established) {
      f.phase = rc == CURLE_SEND_ERROR ? HttpPhase::kSend : HttpPhase::kRead;
    } else if (IsTlsSetupFailure(rc)) {
      f.phase = HttpPhase::kTls;
    } else if (!r.proxy.empty()) {
      f.phase = HttpPhase::kProxy;
    } else if (rc == CURLE_COULDNT_RESOLVE_HOST) {
      f.phase = HttpPhase::kResolve;
    } else {
      f.phase = HttpPhase::kConnect;
    }
    if (!x.off_family.empty()) {
      f.phase = HttpPhase::kConnect;
      f.cause = x.off_family + " is not an " + FamilyName(r.family) + " address";
    }
    if (x.expired) {
      f.deadline = HttpDeadline::kConnectionAge;
    } else if (rc == CURLE_OPERATION_TIMEDOUT) {
      f.deadline =
          established || OverallLimitReached(r) ? HttpDeadline::kOverall : HttpDeadline::kConnect;
    }
    return f;
  }

  // libcurl reports both of its time limits alike: the overall one is the
  // one whose time has been spent.
  bool OverallLimitReached(const HttpRequest& r) const {
    curl_off_t spent_us = 0;
    curl_easy_getinfo(curl_.get(), CURLINFO_TOTAL_TIME_T, &spent_us);
    return r.timeout_ms > 0 && spent_us / 1000 >= r.timeout_ms;
  }

  const TransportOptions options_;
  const std::shared_ptr<SharedTrust> trust_;  // null: libcurl reads the bundle
  ScopedCurl curl_;
  char errbuf_[CURL_ERROR_SIZE] = {};
  // When each pooled connection ("local->remote") was opened; only kept for
  // requests that set a connection age.
  std::map<std::string, SteadyTime> opened_;
};

}  // namespace

std::unique_ptr<HttpTransport> HttpTransport::Create(const TransportOptions& options) {
  return std::make_unique<CurlTransport>(options, nullptr);
}

HttpTransportFactory SharingTrust(const TransportOptions& options) {
  auto trust = std::make_shared<SharedTrust>(options.ca_file);
  return [options, trust] { return std::make_unique<CurlTransport>(options, trust); };
}

}  // namespace kiro::platform
