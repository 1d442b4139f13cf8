// HTTP/1.1 client with TLS. One transport is one pool of connections, reused
// by its later requests; it is used by one thread at a time.
//
// Certificates and host names are always verified, against the default
// trust store or the bundle the transport was created with.
#ifndef KIRO_PLATFORM_HTTP_TRANSPORT_H_
#define KIRO_PLATFORM_HTTP_TRANSPORT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/http_failure.h"

namespace kiro::platform {

struct HttpHeader {
  std::string name;
  std::string value;
};

// Receives a response body piece by piece. An error stops the transfer.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual Error Write(std::string_view chunk) = 0;
};

// The addresses a connection may use.
enum class IpFamily { kAny, kIpv4, kIpv6 };

struct HttpRequest {
  std::string method = "GET";  // GET, HEAD or POST
  std::string url;
  // Sent as given, in this order, besides Host and (for POST) Content-Length.
  std::vector<HttpHeader> headers;
  std::string body;
  // Empty: direct. Otherwise the proxy URL, http://[user:password@]host:port.
  // Credentials are presented to the proxy only, as Basic proxy credentials.
  std::string proxy;
  int64_t connect_timeout_ms = 0;  // establishing a connection; 0: library default
  int64_t timeout_ms = 0;          // the whole exchange, connect to last body byte; 0: none
  // The lifetime of a connection from the moment it was opened; 0: no limit.
  // A pooled connection that old is not used again, and a read or write on the
  // connection in use fails once it reaches that age (a failure that breaks
  // an established connection, http_failure.h).
  int64_t max_connection_age_ms = 0;
  // The family of the server addresses a direct connection may use: a host
  // name is resolved to that family only, and a connection to an address of
  // the other family (a literal in the URL, a redirect) fails the request.
  // Through a proxy the proxy chooses; nothing is confined.
  IpFamily family = IpFamily::kAny;
  int max_redirects = 0;      // redirects followed; 0: none
  size_t max_body_bytes = 0;  // a longer body fails the read; 0: no cap
  BodySink* sink = nullptr;   // when set, the body is streamed here, not kept
};

struct HttpResponse {
  int status = 0;
  std::string protocol;             // "HTTP/1.1"
  std::string reason;               // "OK"
  std::vector<HttpHeader> headers;  // of the final response, in the order received
  std::string body;
  // Set when status and headers arrived but reading the body failed (or the
  // sink refused it). The response still counts as received.
  Error body_error;

  // First value of the named header, letter case ignored.
  std::optional<std::string> Header(std::string_view name) const;
};

// The outcome of one Send: the response, or the failure that kept it from
// arriving, both as facts and as the text users read (http_failure.h).
class HttpResult {
 public:
  HttpResult(HttpResponse response)  // NOLINT(google-explicit-constructor)
      : response_(std::move(response)) {}
  // The failure of `request`, its text made from the facts.
  HttpResult(HttpFailure failure, const HttpRequest& request);
  // A failure whose text is given (fakes that stand in for a transport).
  HttpResult(HttpFailure failure, Error error)
      : failure_(std::move(failure)), error_(std::move(error)) {}

  bool ok() const { return response_.has_value(); }
  const HttpResponse& value() const& { return *response_; }
  HttpResponse& value() & { return *response_; }
  HttpResponse&& value() && { return std::move(*response_); }
  // Only when !ok().
  const Error& error() const { return error_; }
  const HttpFailure& failure() const { return failure_; }

 private:
  std::optional<HttpResponse> response_;
  HttpFailure failure_;
  Error error_;
};

// What a transport is created with; the agent reads it once, at start.
struct TransportOptions {
  // A PEM bundle that replaces the default trust store; empty: the default.
  // Ignored on Windows, where the system's certificate store decides.
  std::string ca_file;
};

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // Sends one request and waits for the answer. A failure means that no
  // response arrived.
  virtual HttpResult Send(const HttpRequest& request) = 0;

  // A transport that reads its trust store at its own first HTTPS connection.
  static std::unique_ptr<HttpTransport> Create(const TransportOptions& options);
};

using HttpTransportFactory = std::function<std::unique_ptr<HttpTransport>()>;

// Makes transports that share one trust store: the bundle (or the default
// store) is read once, at the first HTTPS connection any of them opens, and
// kept while any of them lives. A process that makes a transport per exchange
// then reads its certificates once instead of at every connection.
HttpTransportFactory SharingTrust(const TransportOptions& options);

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_HTTP_TRANSPORT_H_
