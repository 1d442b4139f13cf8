// `ResolveEndpoint`: the host that an API request goes to.
//
// Four steps, tried in this fixed order; the first that yields a host wins:
//   1. "simple host resolver": the query's `Domain`, when not empty;
//   2. "location resolver": the endpoint-location service, through the
//      process's location cache (a host fetched at most 3600 s ago is used
//      without asking); skipped when `LocationProduct` is empty;
//   3. "local regional resolver": the compiled table's endpoint for the
//      lower-cased `Product` and `RegionId`;
//   4. "local global resolver": the compiled table's global endpoint for the
//      lower-cased `Product`.
// Nothing the location service does is fatal: a failed send, an error
// status, an undecodable or unsuccessful answer each leave step 2 without a
// host, and is not cached, so the next resolution asks again. The send or
// decoding error is kept as the last error, the cause of a total failure.
//
// With the trace on, a resolution writes "resolve endpoint with <query>\n"
// and "\t<host> by resolver(<step>)\n" (each followed by the trace's own line
// end).
//
// No lock is held while the location request is under way; see
// location_cache.h for what concurrent resolutions share.
#ifndef KIRO_DNSAPI_ENDPOINT_RESOLVER_H_
#define KIRO_DNSAPI_ENDPOINT_RESOLVER_H_

#include <string>

#include "base/result.h"
#include "dnsapi/api_runtime.h"
#include "dnsapi/endpoint_query.h"

namespace kiro::dnsapi {

// The location request's fixed values.
inline constexpr char kLocationProduct[] = "Location";
inline constexpr char kLocationVersion[] = "2015-06-12";
inline constexpr char kDescribeEndpoints[] = "DescribeEndpoints";

// The host, or the client error "SDK.CanNotResolveEndpoint" whose message
// holds the query's text form and whose cause is the last error, if any.
// Uses the runtime's clock, location cache, endpoint table, location host
// and trace.
Result<std::string> ResolveEndpoint(const EndpointQuery& query, const ApiRuntime& runtime);

// The DescribeEndpoints request that step 2 sends for `query`: GET, HTTPS,
// the location host as its explicit host, the parameters Id, ServiceCode and
// Type, the invoke type "common".
ApiRequest NewLocationRequest(const EndpointQuery& query, const std::string& location_host);

}  // namespace kiro::dnsapi

#endif  // KIRO_DNSAPI_ENDPOINT_RESOLVER_H_
