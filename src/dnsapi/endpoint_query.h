// `EndpointQuery`: what one endpoint resolution is given (endpoint_resolver.h).
#ifndef KIRO_DNSAPI_ENDPOINT_QUERY_H_
#define KIRO_DNSAPI_ENDPOINT_QUERY_H_

#include <functional>
#include <string>

#include "base/result.h"
#include "dnsapi/api_request.h"
#include "dnsapi/api_response.h"

namespace kiro::dnsapi {

// Sends one common request (api_request.h) through the API client that asks
// for the endpoint, with that client's key pair, region, time-outs, retries,
// proxy rules and trace, and gives the raw response. A status outside 200 to
// 299 comes back as an ApiServer error.
using CommonRequestSender = std::function<Result<ApiResponse>(ApiRequest& request)>;

struct EndpointQuery {
  // The host the request already carries; empty when it names none.
  std::string Domain;
  // The API product as the request gives it ("Alidns").
  std::string Product;
  // The request's region, or the client's when the request has none.
  std::string RegionId;
  // The product's service code at the location service; empty for none.
  std::string LocationProduct;
  // The endpoint type to ask the location service for.
  std::string LocationEndpointType;
  // Bound to the calling client; not part of the text form.
  CommonRequestSender sender;
};

// The query's text form, used in the trace and in the failure message: a
// compact JSON object of the five text fields, in the order above.
std::string QueryText(const EndpointQuery& query);

}  // namespace kiro::dnsapi

#endif  // KIRO_DNSAPI_ENDPOINT_QUERY_H_
