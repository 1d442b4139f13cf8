// What every HTTP transport reports when a request gets no response, and the
// one set of rules that turns that into the text users read. A transport
// only states facts (where the exchange stopped, which deadline ended it, the
// library's words for the cause, the addresses); callers that must know what
// happened read the facts, never the text.
#ifndef KIRO_PLATFORM_HTTP_FAILURE_H_
#define KIRO_PLATFORM_HTTP_FAILURE_H_

#include <optional>
#include <string>

#include "base/error.h"

namespace kiro::platform {

struct HttpRequest;

// Where the exchange stopped.
enum class HttpPhase {
  kSetup,     // before anything went out: the client, the method, the request's options
  kUrl,       // the URL, or a redirect's, is unusable or of a scheme other than http/https
  kRedirect,  // more redirects than the request allows
  kResolve,   // looking up the target's name
  kConnect,   // opening the connection to the target
  kProxy,     // reaching the target through the proxy: its name, its connection, its tunnel
  kTls,       // the TLS handshake with the target
  kSend,      // writing the request on an established connection
  kRead,      // waiting for or reading the answer on an established connection
};

// The deadline of the request that ended the exchange, if one did.
enum class HttpDeadline {
  kNone,
  kConnect,        // a new connection did not stand in time
  kOverall,        // the whole exchange took too long
  kConnectionAge,  // the connection in use reached its age
};

struct HttpFailure {
  HttpPhase phase = HttpPhase::kSetup;
  HttpDeadline deadline = HttpDeadline::kNone;
  std::string cause;   // the library's or the system's words for what happened
  std::string target;  // "host:port" the request was addressed to, after redirects
  std::string proxy;   // "host:port" of the proxy, when the request names one
  std::string local;   // the established connection's addresses, "ip:port"
  std::string remote;

  // The request went out on a ready connection (TCP, proxy tunnel and TLS
  // done).
  bool Established() const { return phase == HttpPhase::kSend || phase == HttpPhase::kRead; }

  // A read or a write on that connection failed, its own deadline included.
  // The overall time limit ending the exchange is not such a failure.
  bool BrokeEstablishedConnection() const {
    return Established() && deadline != HttpDeadline::kOverall;
  }
};

// The text of `failure` of `request`. Its form tells where it failed: a
// failure that broke an established connection starts with
// "read tcp <local>-><remote>: ", the overall time limit on one reads
// "request to <target> timed out after <n> ms", and a failure before the
// connection stood names the step ("dial tcp", "proxyconnect tcp",
// "tls handshake with") and the peer.
Error FailureError(const HttpFailure& failure, const HttpRequest& request);

// A failure before anything went out, told by `text` alone.
HttpFailure SetupFailure(std::string text);

// The failure of a request no transport sends (a method other than GET, HEAD
// or POST), or nothing when it may be sent.
std::optional<HttpFailure> RefusedRequest(const HttpRequest& request);

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_HTTP_FAILURE_H_
