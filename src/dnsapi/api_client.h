// `ApiClient`: the engine of one API call. It resolves the endpoint, signs
// and sends the request with time-outs, the API proxy rules and automatic
// retries, writes the API trace and hands the final response to
// `DecodeResponse`.
//
// The agent makes one client per record operation and drops it after the one
// call. A client is used by one call at a time (its nested location request
// included); clients on different threads share only the process-wide part
// of their ApiRuntime.
#ifndef KIRO_DNSAPI_API_CLIENT_H_
#define KIRO_DNSAPI_API_CLIENT_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/access_key_pair.h"
#include "base/error.h"
#include "base/result.h"
#include "dnsapi/api_request.h"
#include "dnsapi/api_response.h"
#include "dnsapi/api_runtime.h"
#include "dnsapi/endpoint_query.h"
#include "platform/http_transport.h"

namespace kiro::dnsapi {

// The client's settings; the agent keeps the defaults.
struct ApiClientConfig {
  // Retry an attempt that got no response, or a status of 500 or more, while
  // attempts remain; at once, without a pause. A throttling answer
  // ("Throttling", "Throttling.User") is never retried here, whatever its
  // status: the caller comes back after a pause of its own.
  bool auto_retry = true;
  // Retries after the first attempt: at most max_retry_count + 1 attempts.
  int max_retry_count = 3;
  // The whole HTTP exchange of one attempt, connecting to the end of the
  // body; 0: none.
  int64_t timeout_ms = 10'000;
  // Establishing a new connection.
  int64_t connect_timeout_ms = 5'000;
  // The lifetime of a connection from the moment it is opened: after that
  // every read or write on it fails.
  int64_t read_timeout_ms = 10'000;
  // Scheme of a request that names none.
  std::string scheme = "HTTPS";
  // Appended to the User-Agent as " Extra/<text>" when not empty.
  std::string extra_user_agent;
};

class ApiClient {
 public:
  // Sends nothing. The runtime must outlive the client.
  ApiClient(std::string region_id, AccessKeyPair keys, const ApiRuntime& runtime);
  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

  ApiClientConfig& config() { return config_; }
  const std::string& region_id() const { return region_id_; }

  // One API call: fills `response` from a successful answer, or gives the
  // error. Errors: "SDK.CanNotResolveEndpoint" (nothing sent), a composition
  // or proxy-variable error (nothing sent), the transport's own error with
  // auto retry off, "SDK.TimeoutError" when no attempt got a response, an
  // ApiServer error for a status outside 200 to 299 (after the
  // signature-mismatch check), "SDK.JsonUnmarshalError", or the transport's
  // body read error.
  //
  // With the runtime's guards: every attempt waits for the pacer's slot;
  // every response's Date header goes to the clock skew, with whether the
  // response refused the time stamp as expired (InvalidTimeStamp.Expired);
  // such an attempt after which the clock correction changed is stamped
  // again and sent once more.
  Error Execute(ApiRequest& request, ResponseRecord& response);

  // One call of a common request, through the same exchange, with the raw
  // response instead of a decoded record. The `CommonRequestSender` of this
  // client's endpoint queries.
  Result<ApiResponse> SendCommon(ApiRequest& request);

  // The host `request` would be sent to, resolved as its call resolves it
  // (endpoint_resolver.h); a location request this needs is sent through
  // this client, and its answer kept in the process's location cache.
  Result<std::string> Endpoint(const ApiRequest& request);

 private:
  Error Exchange(ApiRequest& request, ApiResponse& raw, JsonRecord* record);
  // Resolves the endpoint, sets host and scheme, composes and signs.
  Result<platform::HttpRequest> BuildAttempt(ApiRequest& request);
  // Whether the clock correction changed since the latest attempt was stamped.
  bool StampCorrectionMoved() const;
  platform::HttpTransport& Transport();
  void TraceRequest(const ApiRequest& request, const platform::HttpRequest& http) const;
  void TraceResponse(const platform::HttpResponse& response) const;

  const std::string region_id_;
  const AccessKeyPair keys_;
  const ApiRuntime& runtime_;
  ApiClientConfig config_;
  std::unique_ptr<platform::HttpTransport> transport_;  // made at the first exchange
  int64_t stamp_correction_ = 0;  // seconds added to the clock for the latest attempt
};

// The message of "SDK.TimeoutError" after `attempts` attempts whose last
// failure is `last_failure`: the read ending when that failure broke an
// established connection, else the connect ending.
std::string TimeoutMessage(int attempts, const platform::HttpFailure& last_failure);

}  // namespace kiro::dnsapi

#endif  // KIRO_DNSAPI_API_CLIENT_H_
