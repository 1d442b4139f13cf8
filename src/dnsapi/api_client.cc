#include "dnsapi/api_client.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "base/text.h"
#include "dnsapi/endpoint_resolver.h"

namespace kiro::dnsapi {
namespace {

// Path and query of a URL: everything from the first "/" after the authority.
std::string_view RequestUri(std::string_view url) {
  size_t sep = url.find("://");
  size_t authority = sep == std::string_view::npos ? 0 : sep + 3;
  size_t slash = url.find('/', authority);
  return slash == std::string_view::npos ? std::string_view("/") : url.substr(slash);
}

// A header line of the trace: "> name: value" or "< name: value".
std::string HeaderLine(char direction, std::string_view name, std::string_view value) {
  std::string line(1, direction);
  line.append(" ").append(name).append(": ").append(value);
  return line;
}

// The service's refusal of a request stamped too far from its own clock.
constexpr std::string_view kExpiredCode = "InvalidTimeStamp.Expired";

// The error code of the service's answer; empty for a success.
std::string ServiceCode(const platform::HttpResponse& response) {
  if (response.status >= 200 && response.status <= 299) return "";
  return ServerErrorFromBody(response.status, response.body).server().code;
}

}  // namespace

std::string TimeoutMessage(int attempts, const platform::HttpFailure& last_failure) {
  const std::string n = std::to_string(attempts);
  std::string message = "The request timed out " + n + " times(" + n +
                        " for retry), perhaps we should have the threshold raised a little?";
  if (last_failure.BrokeEstablishedConnection()) {
    message += " Read timeout. Please set a valid ReadTimeout.";
  } else {
    message += " Connect timeout. Please set a valid ConnectTimeout.";
  }
  return message;
}

ApiClient::ApiClient(std::string region_id, AccessKeyPair keys, const ApiRuntime& runtime)
    : region_id_(std::move(region_id)), keys_(std::move(keys)), runtime_(runtime) {}

Error ApiClient::Execute(ApiRequest& request, ResponseRecord& response) {
  return Exchange(request, response.api_response(), &response);
}

Result<ApiResponse> ApiClient::SendCommon(ApiRequest& request) {
  ApiResponse raw;
  if (Error err = Exchange(request, raw, nullptr)) return err;
  return raw;
}

platform::HttpTransport& ApiClient::Transport() {
  if (!transport_) transport_ = runtime_.new_transport();
  return *transport_;
}

Result<std::string> ApiClient::Endpoint(const ApiRequest& request) {
  EndpointQuery query;
  query.Domain = request.host;
  query.Product = request.product;
  query.RegionId = request.region_id.empty() ? region_id_ : request.region_id;
  query.LocationProduct = request.location_service_code;
  query.LocationEndpointType = request.endpoint_type;
  query.sender = [this](ApiRequest& common) { return SendCommon(common); };
  return ResolveEndpoint(query, runtime_);
}

Result<platform::HttpRequest> ApiClient::BuildAttempt(ApiRequest& request) {
  const std::string region = request.region_id.empty() ? region_id_ : request.region_id;
  Result<std::string> host = Endpoint(request);
  if (!host.ok()) return host.error();
  request.host = std::move(host).value();
  if (request.scheme.empty()) request.scheme = config_.scheme;
  stamp_correction_ = runtime_.clock_skew != nullptr ? runtime_.clock_skew->CorrectionSeconds() : 0;
  ShiftedClock stamp_clock(*runtime_.clock, stamp_correction_);
  return BuildHttpRequest(request, region, keys_, config_.extra_user_agent, stamp_clock,
                          *runtime_.random);
}

Error ApiClient::Exchange(ApiRequest& request, ApiResponse& raw, JsonRecord* record) {
  Result<platform::HttpRequest> http = BuildAttempt(request);
  if (!http.ok()) return http.error();

  platform::HttpTransport& transport = Transport();
  Result<std::string> proxy = runtime_.proxy.For(request.scheme, request.host);
  if (!proxy.ok()) return proxy.error();

  const int max_retries = std::max(config_.max_retry_count, 0);
  std::optional<platform::HttpResponse> last;
  bool restamped = false;  // a request refused as expired was sent once more
  for (int attempt = 0;;) {
    platform::HttpRequest& out = http.value();
    out.proxy = proxy.value();
    out.connect_timeout_ms = config_.connect_timeout_ms;
    out.timeout_ms = config_.timeout_ms;
    out.max_connection_age_ms = config_.read_timeout_ms;
    if (runtime_.pacer != nullptr && !runtime_.pacer->Acquire(attempt > 0 || restamped)) {
      return RequestBoundError();
    }
    TraceRequest(request, out);
    platform::HttpResult sent = transport.Send(out);
    const std::string code = sent.ok() ? ServiceCode(sent.value()) : std::string();
    if (sent.ok()) {
      TraceResponse(sent.value());
      if (runtime_.clock_skew != nullptr) {
        runtime_.clock_skew->Observe(sent.value().Header("Date"), runtime_.clock->NowNanos(),
                                     code == kExpiredCode);
      }
    }
    runtime_.trace->Line("<");
    if (runtime_.pacer != nullptr) {
      runtime_.pacer->Outcome(sent.ok() && sent.value().status >= 200 &&
                              sent.value().status <= 299);
    }

    if (!sent.ok()) {
      if (!config_.auto_retry) return sent.error();
      if (attempt >= max_retries) {
        return Error::ApiClient("SDK.TimeoutError", TimeoutMessage(attempt + 1, sent.failure()),
                                sent.error());
      }
    }
    if (!restamped && code == kExpiredCode && StampCorrectionMoved()) {
      restamped = true;
    } else {
      // A throttling answer asks the caller to come back later, so it ends
      // the call whatever its status.
      const bool retry = config_.auto_retry && attempt < max_retries &&
                         (!sent.ok() || (sent.value().status >= 500 && !IsThrottlingCode(code)));
      if (!retry) {
        last.emplace(std::move(sent).value());
        break;
      }
      ++attempt;
    }
    http = BuildAttempt(request);
    if (!http.ok()) return http.error();
  }

  Error err = DecodeResponse(std::move(*last), raw, record, request.accept_format, *runtime_.trace);
  if (err.kind() == Error::Kind::kApiServer) {
    return CheckSignatureMismatch(std::move(err), request.string_to_sign, *runtime_.trace);
  }
  return err;
}

bool ApiClient::StampCorrectionMoved() const {
  return runtime_.clock_skew != nullptr &&
         runtime_.clock_skew->CorrectionSeconds() != stamp_correction_;
}

void ApiClient::TraceRequest(const ApiRequest& request, const platform::HttpRequest& http) const {
  const ApiTrace& trace = *runtime_.trace;
  if (!trace.on()) return;
  trace.Line("> " + http.method + " " + std::string(RequestUri(http.url)) + " HTTP/1.1");
  trace.Line("> Host: " + request.host);
  for (const platform::HttpHeader& h : http.headers) trace.Line(HeaderLine('>', h.name, h.value));
  trace.Line(">");
}

void ApiClient::TraceResponse(const platform::HttpResponse& response) const {
  const ApiTrace& trace = *runtime_.trace;
  if (!trace.on()) return;
  trace.Line("< " + response.protocol + " " + std::to_string(response.status) + " " +
             response.reason);
  // One line per header name, its values run together, as received.
  std::vector<std::pair<std::string, std::string>> grouped;
  for (const platform::HttpHeader& h : response.headers) {
    auto same = std::find_if(grouped.begin(), grouped.end(), [&h](const auto& g) {
      return EqualsIgnoreAsciiCase(g.first, h.name);
    });
    if (same == grouped.end()) {
      grouped.emplace_back(h.name, h.value);
    } else {
      same->second += h.value;
    }
  }
  for (const auto& [name, value] : grouped) trace.Line(HeaderLine('<', name, value));
}

}  // namespace kiro::dnsapi
