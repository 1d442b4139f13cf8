// `ApiRequest`: the request of one RPC-style API call, and its composition
// into the HTTP request that goes out (`BuildHttpRequest`).
//
// A request is created for one call, owned by the operation that makes it,
// built afresh for every attempt and dropped after the call. It is never
// shared between threads. Every build stamps and signs it anew (new time
// stamp, nonce and signature), keeps the RegionId and host of the first
// build, and leaves the string it signed in `string_to_sign`.
#ifndef KIRO_DNSAPI_API_REQUEST_H_
#define KIRO_DNSAPI_API_REQUEST_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/access_key_pair.h"
#include "base/result.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/http_transport.h"

namespace kiro::dnsapi {

// The actions of the DNS API that the agent calls.
inline constexpr char kDescribeDomainRecords[] = "DescribeDomainRecords";
inline constexpr char kDescribeSubDomainRecords[] = "DescribeSubDomainRecords";
inline constexpr char kAddDomainRecord[] = "AddDomainRecord";
inline constexpr char kUpdateDomainRecord[] = "UpdateDomainRecord";

// Where an action parameter travels.
enum class ParamPlace { kQuery, kBody };

// One parameter of an action: its wire name, its placement and its value as
// text (integers as decimal digits). An empty value means "not given": the
// parameter is then not sent at all.
struct ActionParam {
  std::string name;
  ParamPlace place = ParamPlace::kQuery;
  std::string value;
};

using ParamMap = std::map<std::string, std::string>;

struct ApiRequest {
  std::string scheme;  // "HTTP" or "HTTPS", any letter case; empty: the client's
  std::string method = "POST";
  std::string host;       // endpoint host, set by the exchange before each build
  std::string port;       // written after the host when not empty
  std::string region_id;  // the request's own region; empty: the client's
  std::string product;
  std::string version;        // sent as Version
  std::string action_name;    // sent as Action
  std::string accept_format;  // sent as Format
  std::string location_service_code;
  std::string endpoint_type;
  ParamMap query_params;  // travel in the query string of the URL
  ParamMap form_params;   // travel in the body
  ParamMap headers;       // one HTTP header per entry, name as written here
  // The string the latest build signed; empty before the first build.
  std::string string_to_sign;
  // The action's own parameters, in the action's declared order. Only the
  // names declared for the action can be set.
  std::vector<ActionParam> action_params;

  // Sets the action parameter of that wire name. Returns false, changing
  // nothing, when the action has no parameter of that name.
  bool SetParam(std::string_view name, std::string value);
  bool SetParam(std::string_view name, int64_t value);
  // The value of the action parameter of that wire name; empty when it is
  // not set or not declared.
  std::string Param(std::string_view name) const;
};

// A request for one of the DNS actions (product "Alidns", version
// "2015-01-09", location service code "alidns", endpoint type "openAPI",
// method POST, format JSON) with every parameter of the action declared and
// empty. An action name other than those above gives a request without
// action parameters.
ApiRequest NewApiRequest(std::string_view action_name);

// A "common" request, composed at run time from product, version and action
// name: method POST, format JSON, no location service code, no endpoint type,
// no action parameters, the invoke type "common". The caller fills in the
// query parameters and whatever else it needs (host, scheme, method).
ApiRequest NewCommonRequest(std::string_view product, std::string_view version,
                            std::string_view action_name);

// Composes, signs and makes the HTTP request of one attempt. The request's
// host and scheme must be set; `region_id` is the region chosen by the
// exchange (the request's own, else the client's). The time stamp is read
// from `clock` and the nonce drawn from `random`.
//
// The HTTP request has the method, the URL (path "/", the form-encoded
// query), the form-encoded body (empty when there are no form parameters),
// one header per entry of `headers` and the User-Agent (with " Extra/" and
// `extra_user_agent` appended when that is not empty). Time-outs, proxy and
// the rest are the exchange's.
//
// Errors, nothing to send in either case: the random source failed (the
// request is then left unsigned, see SignApiRequest); or the scheme, host or
// port cannot form a URL (the request is signed by then and holds the new
// string to sign).
Result<platform::HttpRequest> BuildHttpRequest(ApiRequest& request, std::string_view region_id,
                                               const AccessKeyPair& keys,
                                               std::string_view extra_user_agent,
                                               platform::Clock& clock,
                                               platform::RandomSource& random);

// The header tokens that name this implementation, and the core version
// shared by the header "x-sdk-core-version" and the user-agent text.
inline constexpr char kClientToken[] = "kiro/1.0.0";
inline constexpr char kCoreVersion[] = "0.0.1";

// The runtime token of the user-agent text: the compiler the program was
// built with and its version, such as "gcc/12.2.0".
std::string_view RuntimeToken();

// The user-agent text: "AlibabaCloud (<os>; <arch>) <runtime token>
// Core/0.0.1", the OS and architecture names of the build in lower case.
// Composed once, on first use, and only read afterwards; safe from any thread.
const std::string& UserAgent();

}  // namespace kiro::dnsapi

#endif  // KIRO_DNSAPI_API_REQUEST_H_
