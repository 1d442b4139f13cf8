// The two encodings of the API's query strings, read back by a decoder
// written here from RFC 3986: PercentEncode leaves only unreserved bytes and
// "%" with two upper-case hex digits, and decodes to the text it was given;
// FormEncode of a map decodes, pair by pair, to the same map.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "dnsapi/percent_encode.h"
#include "fuzz/fuzz_check.h"

namespace kiro::fuzz {
namespace {

bool IsUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower-case hex is not what the encoder writes
}

// Decodes an encoded text; nullopt when it holds anything an encoder of the
// given kind never writes.
std::optional<std::string> Decode(std::string_view text, bool form) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (IsUnreserved(c)) {
      out.push_back(c);
    } else if (c == '+' && form) {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
               HexValue(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2])));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// Splits a form-encoded text at "&" and "=" and decodes each part.
std::optional<std::map<std::string, std::string>> DecodeForm(std::string_view text) {
  std::map<std::string, std::string> pairs;
  if (text.empty()) return pairs;
  size_t start = 0;
  while (true) {
    const size_t end = std::min(text.find('&', start), text.size());
    const std::string_view pair = text.substr(start, end - start);
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    std::optional<std::string> name = Decode(pair.substr(0, eq), true);
    std::optional<std::string> value = Decode(pair.substr(eq + 1), true);
    if (!name || !value || pairs.count(*name) != 0) return std::nullopt;
    pairs.emplace(std::move(*name), std::move(*value));
    if (end == text.size()) return pairs;
    start = end + 1;
  }
}

}  // namespace
}  // namespace kiro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using kiro::fuzz::Check;
  FuzzedDataProvider input(data, size);
  const std::string text = input.ConsumeRandomLengthString(1024);
  const std::string encoded = kiro::dnsapi::PercentEncode(text);
  const std::optional<std::string> decoded = kiro::fuzz::Decode(encoded, false);
  Check(decoded.has_value(), "the percent encoding has only unreserved bytes and %XX", encoded);
  Check(*decoded == text, "the percent encoding decodes to its text", encoded);

  std::map<std::string, std::string> pairs;
  while (input.remaining_bytes() > 0 && pairs.size() < 16) {
    std::string name = input.ConsumeRandomLengthString(64);
    pairs[std::move(name)] = input.ConsumeRandomLengthString(256);
  }
  const std::string form = kiro::dnsapi::FormEncode(pairs);
  const auto form_decoded = kiro::fuzz::DecodeForm(form);
  Check(form_decoded.has_value() && *form_decoded == pairs, "the form encoding decodes to its map",
        form);
  return 0;
}
