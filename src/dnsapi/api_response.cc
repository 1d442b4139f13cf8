#include "dnsapi/api_response.h"

#include <utility>

namespace kiro::dnsapi {

Error DecodeResponse(platform::HttpResponse http, ApiResponse& raw, JsonRecord* record,
                     std::string_view format, const ApiTrace& trace) {
  if (!http.body_error.ok()) return http.body_error;
  trace.Line(http.body);
  raw.status = http.status;
  raw.headers.clear();
  for (platform::HttpHeader& h : http.headers) raw.headers[h.name].push_back(std::move(h.value));
  raw.body = std::move(http.body);
  if (!raw.IsSuccess()) return ServerErrorFromBody(raw.status, raw.body);
  if (record == nullptr || raw.body.empty()) return Error();
  (void)format;
  return Error();
}

Error DecodeResponse(platform::HttpResponse http, ResponseRecord& record, std::string_view format,
                     const ApiTrace& trace) {
  return DecodeResponse(std::move(http), record.api_response(), &record, format, trace);
}

Error ServerErrorFromBody(int status, std::string_view body) {
  Error::ServerFields fields;
  fields.status = status;
  fields.message = std::string(body);
  return Error::ApiServer(std::move(fields));
}

Error CheckSignatureMismatch(Error error, std::string_view string_to_sign, const ApiTrace& trace) {
  (void)string_to_sign;
  (void)trace;
  return error;
}

}  // namespace kiro::dnsapi
