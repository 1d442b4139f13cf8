#include "dnsapi/api_response.h"

#include <utility>

#include "base/text.h"
#include "dnsapi/json_input.h"
#include "rapidjson/document.h"

namespace kiro::dnsapi {
namespace {

constexpr std::string_view kServerStringToSign = "server string to sign is:";
constexpr std::string_view kInvalidSecret =
    "InvalidAccessKeySecret: Please check you AccessKeySecret";
constexpr std::string_view kSigningFault =
    "This may be a fault of the client's request signing. Please report it to the maintainers of "
    "kiro, with the trace lines of this request. Thank you!";

// Parses `text` as one JSON value by the strict rules, with nothing but
// blanks after it.
bool ParseStrict(std::string_view text, rapidjson::Document& doc) {
  JsonInput input(text);
  doc.ParseStream<rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag>(input);
  return !doc.HasParseError() && SkipJsonBlanks(text, input.Tell()) == text.size();
}

}  // namespace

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
  if (!EqualsIgnoreAsciiCase(format, "JSON")) return Error();
  Error failure = DecodeLenientJson(raw.body, *record);
  if (!failure.ok()) {
    return Error::ApiClient("SDK.JsonUnmarshalError", std::string(kJsonUnmarshalMessage),
                            std::move(failure));
  }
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
  rapidjson::Document doc;
  if (ParseStrict(body, doc) && doc.IsObject()) {
    for (const auto& member : doc.GetObject()) {
      if (!member.value.IsString()) continue;
      const std::string_view key(member.name.GetString(), member.name.GetStringLength());
      std::string value(member.value.GetString(), member.value.GetStringLength());
      if (key == "RequestId") {
        fields.request_id = std::move(value);
      } else if (key == "Code") {
        fields.code = std::move(value);
      } else if (key == "Recommend") {
        fields.recommend = std::move(value);
      } else if (key == "Message") {
        fields.message = std::move(value);
      }
    }
  }
  return Error::ApiServer(std::move(fields));
}

bool IsThrottlingCode(std::string_view code) {
  return code == "Throttling" || code.starts_with("Throttling.");
}

bool IsThrottled(const Error& error) {
  return error.kind() == Error::Kind::kApiServer && IsThrottlingCode(error.server().code);
}

bool IsUnreachable(const Error& error) {
  return error.kind() == Error::Kind::kApiClient && error.code() == "SDK.TimeoutError";
}

Error CheckSignatureMismatch(Error error, std::string_view string_to_sign, const ApiTrace& trace) {
  if (error.kind() != Error::Kind::kApiServer) return error;
  Error::ServerFields& fields = error.mutable_server();
  if ((fields.code != "SignatureDoesNotMatch" && fields.code != "IncompleteSignature") ||
      string_to_sign.empty()) {
    return error;
  }
  const std::string_view message = fields.message;
  const size_t at = message.find(kServerStringToSign);
  if (at == std::string_view::npos) return error;
  std::string_view server = message.substr(at + kServerStringToSign.size());
  server = server.substr(0, server.find(kServerStringToSign));
  if (server == string_to_sign) {
    fields.recommend = std::string(kInvalidSecret);
    return error;
  }
  trace.Line("Client StringToSign: " + std::string(string_to_sign));
  trace.Line("Server StringToSign: " + std::string(server));
  fields.recommend = std::string(kSigningFault);
  return error;
}

}  // namespace kiro::dnsapi
