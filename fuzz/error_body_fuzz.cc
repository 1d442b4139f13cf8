// The strict parse of error bodies: any body with any failing status gives
// the ApiServer error, whose fields come from the body only when they are
// JSON strings, and whose text the log shows. The signature-mismatch check
// then reads the server's string to sign out of its message.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/logger.h"
#include "dnsapi/api_response.h"
#include "dnsapi/api_trace.h"
#include "fuzz/fuzz_check.h"

namespace kiro::fuzz {
namespace {

class NullSink : public LineSink {
 public:
  void Write(std::string_view /*line*/) override {}
};

}  // namespace
}  // namespace kiro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using kiro::Error;
  using kiro::fuzz::Check;
  FuzzedDataProvider input(data, size);
  const int status = input.ConsumeIntegralInRange<int>(300, 599);
  const bool mismatch = input.ConsumeBool();
  const std::string string_to_sign = input.ConsumeRandomLengthString(200);
  const std::string body = input.ConsumeRemainingBytesAsString();

  Error err = kiro::dnsapi::ServerErrorFromBody(status, body);
  Check(err.kind() == Error::Kind::kApiServer, "an error body gives an ApiServer error");
  Check(err.server().status == status, "the error keeps the status");
  Check(!err.Text().empty(), "the error has a text");
  if (body.find('{') == std::string::npos) {
    Check(err.server().message == body, "a body that is no object is the message", body);
  }

  if (mismatch) err.mutable_server().code = "SignatureDoesNotMatch";
  kiro::fuzz::NullSink sink;
  const kiro::dnsapi::ApiTrace trace(true, sink);
  const Error checked = kiro::dnsapi::CheckSignatureMismatch(err, string_to_sign, trace);
  Check(checked.kind() == Error::Kind::kApiServer, "the check keeps the error's kind");
  Check(checked.server().code == err.server().code, "the check keeps the code");
  Check(checked.server().message == err.server().message, "the check keeps the message");
  return 0;
}
