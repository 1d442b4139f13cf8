#include "platform/http_failure.h"

#include <utility>

#include "platform/http_transport.h"

namespace kiro::platform {
namespace {

// "<step> <peer>: <cause>", the peer left out when it is not known.
Error Framed(const std::string& step, const std::string& peer, const std::string& cause) {
  return Error::Plain(step + (peer.empty() ? "" : " " + peer) + ": " + cause);
}

}  // namespace

Error FailureError(const HttpFailure& f, const HttpRequest& r) {
  switch (f.phase) {
    case HttpPhase::kSetup:
      return Error::Plain(f.cause);
    case HttpPhase::kUrl:
      return Error::Plain("unusable URL: " + f.cause);
    case HttpPhase::kRedirect:
      return Error::Plain("stopped after " + std::to_string(r.max_redirects) + " redirects");
    case HttpPhase::kSend:
    case HttpPhase::kRead: {
      const std::string read_tcp = "read tcp " + f.local + "->" + f.remote;
      if (f.deadline == HttpDeadline::kConnectionAge) {
        return Error::Plain(read_tcp + ": i/o timeout (connection open for " +
                            std::to_string(r.max_connection_age_ms) + " ms)");
      }
      if (f.deadline == HttpDeadline::kOverall) {
        return Error::Plain("request to " + f.target + " timed out after " +
                            std::to_string(r.timeout_ms) + " ms");
      }
      return Error::Plain(read_tcp + ": " + f.cause);
    }
    case HttpPhase::kTls:
      return Framed("tls handshake with", f.target, f.cause);
    case HttpPhase::kProxy:
      return Framed("proxyconnect tcp", f.proxy, f.cause);
    case HttpPhase::kResolve:
    case HttpPhase::kConnect:
      break;
  }
  return Framed("dial tcp", f.target, f.cause);
}

HttpFailure SetupFailure(std::string text) {
  HttpFailure f;
  f.cause = std::move(text);
  return f;
}

std::optional<HttpFailure> RefusedRequest(const HttpRequest& r) {
  if (r.method == "GET" || r.method == "HEAD" || r.method == "POST") return std::nullopt;
  return SetupFailure("unsupported HTTP method \"" + r.method + "\"");
}

}  // namespace kiro::platform
