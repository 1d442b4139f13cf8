#include "dnsapi/endpoint_resolver.h"

#include <optional>

#include "base/text.h"
#include "dnsapi/location_answer.h"

namespace kiro::dnsapi {
namespace {

// What one step gives: a host, or none, possibly with an error.
struct StepOutcome {
  std::optional<std::string> host;
  Error error;
};

using StepFn = StepOutcome (*)(const EndpointQuery&, const ApiRuntime&);

struct Step {
  const char* name;
  StepFn run;
};

int64_t NowSeconds(platform::Clock& clock) {
  int64_t nanos = clock.NowNanos();
  int64_t seconds = nanos / platform::kNanosPerSecond;
  if (nanos % platform::kNanosPerSecond < 0) --seconds;
  return seconds;
}

StepOutcome Resolved(std::string host) { return {std::move(host), Error()}; }

StepOutcome SimpleHost(const EndpointQuery& query, const ApiRuntime&) {
  if (query.Domain.empty()) return {};
  return Resolved(query.Domain);
}

StepOutcome Location(const EndpointQuery& query, const ApiRuntime& runtime) {
  if (query.LocationProduct.empty()) return {};
  const std::string key = LocationCacheKey(query.Product, query.RegionId);
  if (std::optional<std::string> cached =
          runtime.location_cache->Lookup(key, NowSeconds(*runtime.clock))) {
    return Resolved(*cached);
  }
  if (!query.sender) return {};
  ApiRequest request = NewLocationRequest(query, runtime.location_host);
  Result<ApiResponse> response = query.sender(request);
  if (!response.ok()) return {std::nullopt, response.error()};
  if (!response.value().IsSuccess()) return {};
  Result<LocationAnswer> answer = DecodeLocationAnswer(response.value().body);
  if (!answer.ok()) return {std::nullopt, answer.error()};
  std::string host = answer.value().Host();
  if (host.empty()) return {};
  runtime.location_cache->Store(key, host, NowSeconds(*runtime.clock));
  return Resolved(std::move(host));
}

StepOutcome LocalRegional(const EndpointQuery& query, const ApiRuntime& runtime) {
  std::string host = runtime.endpoint_table->RegionalEndpoint(ToLowerUnicode(query.Product),
                                                              ToLowerUnicode(query.RegionId));
  if (host.empty()) return {};
  return Resolved(std::move(host));
}

StepOutcome LocalGlobal(const EndpointQuery& query, const ApiRuntime& runtime) {
  std::string host = runtime.endpoint_table->GlobalEndpoint(ToLowerUnicode(query.Product));
  if (host.empty()) return {};
  return Resolved(std::move(host));
}

constexpr Step kSteps[] = {
    {"simple host resolver", SimpleHost},
    {"location resolver", Location},
    {"local regional resolver", LocalRegional},
    {"local global resolver", LocalGlobal},
};

}  // namespace

ApiRequest NewLocationRequest(const EndpointQuery& query, const std::string& location_host) {
  ApiRequest request = NewCommonRequest(kLocationProduct, kLocationVersion, kDescribeEndpoints);
  request.method = "GET";
  request.scheme = "HTTPS";
  request.host = location_host;
  request.query_params["Id"] = query.RegionId;
  request.query_params["ServiceCode"] = query.LocationProduct;
  request.query_params["Type"] =
      query.LocationEndpointType.empty() ? "openAPI" : query.LocationEndpointType;
  return request;
}

Result<std::string> ResolveEndpoint(const EndpointQuery& query, const ApiRuntime& runtime) {
  Error last_error;
  for (const Step& step : kSteps) {
    StepOutcome outcome = step.run(query, runtime);
    if (outcome.error) last_error = std::move(outcome.error);
    if (!outcome.host) continue;
    if (runtime.trace->on()) {
      runtime.trace->Line("resolve endpoint with " + QueryText(query) + "\n");
      runtime.trace->Line("\t" + *outcome.host + " by resolver(" + step.name + ")\n");
    }
    return std::move(*outcome.host);
  }
  std::string message = "Can not resolve endpoint(param = " + QueryText(query) +
                        "), please check your accessKey with secret, and read the user guide\n ";
  if (last_error) {
    return Error::ApiClient("SDK.CanNotResolveEndpoint", std::move(message), std::move(last_error));
  }
  return Error::ApiClient("SDK.CanNotResolveEndpoint", std::move(message));
}

}  // namespace kiro::dnsapi
