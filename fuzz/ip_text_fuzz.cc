// The IP-echo answer: any body that comes back with status 200 goes through
// getInetIp, the path the address checker takes. An address must come out
// in its canonical text, and that text must read back as the same address
// and be its own canonical text; anything else, and an address that can
// never be public, must be refused as "InvalidIp:".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "address/ip_probe.h"
#include "address/ip_text.h"
#include "base/text.h"
#include "fuzz/fuzz_check.h"
#include "platform/http_transport.h"

namespace kiro::fuzz {
namespace {

// Answers every request with status 200 and the one body it was given.
class OneAnswer : public platform::HttpTransport {
 public:
  explicit OneAnswer(std::string body) : body_(std::move(body)) {}
  platform::HttpResult Send(const platform::HttpRequest& /*request*/) override {
    platform::HttpResponse response;
    response.status = 200;
    response.body = body_;
    return response;
  }

 private:
  std::string body_;
};

bool HasUpper(std::string_view text) {
  for (const char c : text) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

}  // namespace
}  // namespace kiro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using kiro::fuzz::Check;
  const std::string body(reinterpret_cast<const char*>(data), size);
  kiro::fuzz::OneAnswer transport(body);
  const kiro::Result<std::string> got =
      kiro::address::getInetIp(transport, kiro::platform::WebProxyRules(), "http://127.0.0.1/ip",
                               kiro::platform::IpFamily::kAny, kiro::platform::IpFamily::kAny);

  const std::optional<kiro::address::IpAddress> parsed =
      kiro::address::ParseIp(kiro::TrimUnicodeSpace(body));
  if (!got.ok()) {
    Check(!parsed || kiro::address::IsReserved(*parsed),
          "a body that parses to an address that may be public is taken", body);
    Check(got.error().Text().rfind("InvalidIp:", 0) == 0,
          "a refusal says InvalidIp:", got.error().Text());
    return 0;
  }
  Check(parsed.has_value(), "a taken body parses", body);
  const std::string& text = got.value();
  Check(text == kiro::address::CanonicalText(*parsed), "the probe gives the canonical text", text);

  const std::optional<kiro::address::IpAddress> again = kiro::address::ParseIp(text);
  Check(again.has_value() && *again == *parsed, "the canonical text reads back as the address",
        text);
  Check(kiro::address::CanonicalText(*again) == text, "the canonical text is its own", text);
  Check(!kiro::fuzz::HasUpper(text), "the canonical text is lower case", text);
  if (parsed->IsIpv4Mapped()) {
    Check(text.find(':') == std::string::npos, "an IPv4 address is dotted alone", text);
  } else {
    Check(text.find('.') == std::string::npos, "an IPv6 address has no dotted tail", text);
    Check(text.size() <= 39, "an IPv6 text is at most 39 characters", text);
  }
  return 0;
}
