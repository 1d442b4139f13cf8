// The lenient decoder: any body of a successful answer, decoded into each of
// the three response records the agent reads. It must fail only as the
// client error "SDK.JsonUnmarshalError" with the decoder's failure as its
// cause, and keep the body unchanged in the raw response.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/logger.h"
#include "dnsapi/api_response.h"
#include "dnsapi/api_trace.h"
#include "dnsapi/dns_responses.h"
#include "fuzz/fuzz_check.h"
#include "platform/http_transport.h"

namespace kiro::fuzz {
namespace {

class NullSink : public LineSink {
 public:
  void Write(std::string_view /*line*/) override {}
};

void Decode(const std::string& body, dnsapi::ResponseRecord& record) {
  NullSink sink;
  const dnsapi::ApiTrace trace(false, sink);
  platform::HttpResponse http;
  http.status = 200;
  http.body = body;
  const Error err = dnsapi::DecodeResponse(http, record, "JSON", trace);
  Check(record.api_response().body == body, "the raw response keeps the body", body);
  if (err.ok()) return;
  Check(err.kind() == Error::Kind::kApiClient && err.code() == "SDK.JsonUnmarshalError",
        "a decoding failure is SDK.JsonUnmarshalError", err.Text());
  Check(err.cause() != nullptr && !err.cause()->Text().empty(), "the failure has its cause",
        err.Text());
}

}  // namespace
}  // namespace kiro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  kiro::dnsapi::DescribeDomainRecordsResponse listing;
  kiro::fuzz::Decode(body, listing);
  kiro::dnsapi::AddDomainRecordResponse added;
  kiro::fuzz::Decode(body, added);
  kiro::dnsapi::UpdateDomainRecordResponse updated;
  kiro::fuzz::Decode(body, updated);
  return 0;
}
