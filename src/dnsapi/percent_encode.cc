#include "dnsapi/percent_encode.h"

#include <array>
#include <cstddef>

namespace kiro::dnsapi {
namespace {

constexpr bool IsUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

// IsUnreserved for every byte: one look-up instead of up to seven tests.
constexpr std::array<bool, 256> kUnreserved = [] {
  std::array<bool, 256> table{};
  for (size_t c = 0; c < table.size(); ++c) table[c] = IsUnreserved(static_cast<unsigned char>(c));
  return table;
}();

// Runs of bytes that stay are appended whole. Signing encodes its whole query
// twice, and appending byte by byte was the largest single cost of signing a
// request (bench/ measures it).
void AppendEncoded(std::string_view text, bool space_as_plus, std::string* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t run = 0;  // start of the run of bytes that stay
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (kUnreserved[c]) continue;
    out->append(text.substr(run, i - run));
    if (c == ' ' && space_as_plus) {
      out->push_back('+');
    } else {
      const char escape[] = {'%', kHex[c >> 4], kHex[c & 0x0f]};
      out->append(escape, sizeof escape);
    }
    run = i + 1;
  }
  out->append(text.substr(run));
}

}  // namespace

std::string PercentEncode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEncoded(text, false, &out);
  return out;
}

std::string FormEncode(const std::map<std::string, std::string>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    AppendEncoded(name, true, &out);
    out.push_back('=');
    AppendEncoded(value, true, &out);
  }
  return out;
}

}  // namespace kiro::dnsapi
