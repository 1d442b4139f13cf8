// The final HTTP response of an API call, turned into a filled response
// record or an API error (the error kinds and their texts: base/error.h).
#ifndef KIRO_DNSAPI_API_RESPONSE_H_
#define KIRO_DNSAPI_API_RESPONSE_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "dnsapi/api_trace.h"
#include "dnsapi/lenient_json.h"
#include "platform/http_transport.h"

namespace kiro::dnsapi {

// The raw response of a call, kept with every response record.
struct ApiResponse {
  int status = 0;
  // Header name as received to its values, in the order received.
  std::map<std::string, std::vector<std::string>> headers;
  // The body: bytes and text alike.
  std::string body;

  // Status within 200 to 299.
  bool IsSuccess() const { return status >= 200 && status <= 299; }
};

// Base of every action's response record: the decoded fields (the subclass's)
// and the raw response of the call that filled them.
class ResponseRecord : public JsonRecord {
 public:
  ApiResponse& api_response() { return api_response_; }
  const ApiResponse& api_response() const { return api_response_; }

 private:
  ApiResponse api_response_;
};

// The message of the "SDK.JsonUnmarshalError" client error.
inline constexpr std::string_view kJsonUnmarshalMessage =
    "Failed to decode the response body; its HTTP status and body text remain available.";

// Reads `http`, the last response of a call, into `raw` and, when `record`
// is given, decodes the body into it. `record` is null for a common request,
// whose caller wants only the raw response. In this order:
//   1. a body read failure (http.body_error) is returned unchanged, `raw` untouched;
//   2. the body text goes to the trace;
//   3. status, headers and body are kept in `raw`;
//   4. a status outside 200 to 299 gives an ApiServer error built from status
//      and body (the strict parse of an error body never fails the call);
//   5. a common request, or an empty body, ends here without error;
//   6. when `format` is "JSON" in any letter case, the body is decoded into
//      `record` by the lenient rules (lenient_json.h); a failure gives the
//      client error "SDK.JsonUnmarshalError" with the decoder's failure as
//      cause, and fields decoded before it may be set. Other formats are not
//      decoded.
Error DecodeResponse(platform::HttpResponse http, ApiResponse& raw, JsonRecord* record,
                     std::string_view format, const ApiTrace& trace);

// The same for an action's response record, whose raw response it fills.
Error DecodeResponse(platform::HttpResponse http, ResponseRecord& record, std::string_view format,
                     const ApiTrace& trace);

// The ApiServer error for a status outside 200 to 299 and its body: Message
// is the body unless the body is a JSON object whose "RequestId", "Code",
// "Recommend" or "Message" hold strings, which then fill those fields.
Error ServerErrorFromBody(int status, std::string_view body);

// Whether `code` is one of the service's throttling codes: "Throttling" or
// "Throttling." and a kind, such as "Throttling.User".
bool IsThrottlingCode(std::string_view code);

// Whether `error` is the service's throttling answer, whatever its status.
bool IsThrottled(const Error& error);

// Whether `error` is a call that got no answer: every attempt timed out or
// found no connection.
bool IsUnreachable(const Error& error);

// For a "SignatureDoesNotMatch" or "IncompleteSignature" ApiServer error
// whose message quotes the server's string to sign, compares it with the
// request's `string_to_sign` and sets Recommend accordingly (writing both
// strings to the trace when they differ). Any other error, or an empty
// `string_to_sign`, is returned unchanged.
Error CheckSignatureMismatch(Error error, std::string_view string_to_sign, const ApiTrace& trace);

}  // namespace kiro::dnsapi

#endif  // KIRO_DNSAPI_API_RESPONSE_H_
