// The answer of the endpoint-location service: any body decodes to an answer
// or fails as a value, and the host the resolver takes from an answer is the
// first endpoint of a successful one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dnsapi/location_answer.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using kiro::fuzz::Check;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const kiro::Result<kiro::dnsapi::LocationAnswer> answer =
      kiro::dnsapi::DecodeLocationAnswer(body);
  if (!answer.ok()) {
    Check(!answer.error().Text().empty(), "a failure has a text");
    return 0;
  }
  const kiro::dnsapi::LocationAnswer& a = answer.value();
  const std::string host = a.Host();
  if (!host.empty()) {
    Check(a.Success && !a.Endpoint.empty() && a.Endpoint.front().Endpoint == host,
          "the host is the first endpoint of a successful answer", host);
  }
  if (!a.has_endpoints) Check(a.Endpoint.empty(), "no Endpoints object, no endpoints");
  return 0;
}
