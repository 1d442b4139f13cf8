// Our text forms for tests/differential_test.py: reads lines "<kind> <hex of
// the input bytes>" on standard input and answers each with one line:
//   ip    the canonical text of the address (address/ip_text.h), or "invalid"
//   pct   PercentEncode of the bytes
//   form  FormEncode of the one pair whose name and value are both the bytes
//   lower hex of ToLowerUnicode of the bytes
#include <iostream>
#include <optional>
#include <string>

#include "address/ip_text.h"
#include "base/text.h"
#include "dnsapi/percent_encode.h"

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::optional<std::string> FromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexDigit(hex[i]);
    const int lo = HexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

std::string ToHex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
    out.push_back(kDigits[static_cast<unsigned char>(c) & 0xF]);
  }
  return out;
}

std::string Answer(const std::string& kind, const std::string& bytes) {
  if (kind == "ip") {
    const std::optional<kiro::address::IpAddress> ip = kiro::address::ParseIp(bytes);
    return ip ? kiro::address::CanonicalText(*ip) : "invalid";
  }
  if (kind == "pct") return kiro::dnsapi::PercentEncode(bytes);
  if (kind == "form") return kiro::dnsapi::FormEncode({{bytes, bytes}});
  if (kind == "lower") return ToHex(kiro::ToLowerUnicode(bytes));
  return "unknown kind " + kind;
}

}  // namespace

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const size_t blank = line.find(' ');
    const std::optional<std::string> bytes =
        blank == std::string::npos ? std::nullopt : FromHex(line.substr(blank + 1));
    if (!bytes) {
      std::cout << "malformed request line\n";
      continue;
    }
    std::cout << Answer(line.substr(0, blank), *bytes) << '\n';
  }
  return 0;
}
