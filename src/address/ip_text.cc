#include "address/ip_text.h"

#include <algorithm>
#include <cstddef>

namespace kiro::address {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Dotted decimal, the whole of `text`.
bool ParseIpv4(std::string_view text, uint8_t* out) {
  for (int field = 0; field < 4; ++field) {
    if (field > 0) {
      if (text.empty() || text.front() != '.') return false;
      text.remove_prefix(1);
    }
    size_t len = 0;
    int value = 0;
    while (len < text.size() && IsDigit(text[len])) {
      value = value * 10 + (text[len] - '0');
      if (value > 255) return false;
      ++len;
    }
    if (len == 0) return false;
    out[field] = static_cast<uint8_t>(value);
    text.remove_prefix(len);
  }
  return text.empty();
}

bool ParseIpv6(std::string_view text, IpAddress* ip) {
  uint8_t* const b = ip->bytes.data();
  int filled = 0;     // bytes written so far
  int ellipsis = -1;  // byte offset where "::" stands, if any
  if (text.substr(0, 2) == "::") {
    ellipsis = 0;
    text.remove_prefix(2);
  }
  while (!text.empty() && filled < 16) {
    size_t len = 0;
    while (len < text.size() && HexValue(text[len]) >= 0) ++len;
    if (len < text.size() && text[len] == '.') {
      // A dotted IPv4 part stands for the last two groups.
      if (filled + 4 > 16) return false;
      if (!ParseIpv4(text, b + filled)) return false;
      filled += 4;
      text = {};
      break;
    }
    if (len == 0 || len > 4) return false;
    int group = 0;
    for (size_t i = 0; i < len; ++i) group = group * 16 + HexValue(text[i]);
    b[filled++] = static_cast<uint8_t>(group >> 8);
    b[filled++] = static_cast<uint8_t>(group & 0xFF);
    text.remove_prefix(len);
    if (text.empty()) break;
    if (text.front() != ':' || text.size() == 1) return false;
    text.remove_prefix(1);
    if (text.front() == ':') {
      if (ellipsis >= 0) return false;
      ellipsis = filled;
      text.remove_prefix(1);
    }
  }
  if (!text.empty()) return false;
  if (filled < 16) {
    if (ellipsis < 0) return false;
    const int tail = filled - ellipsis;
    std::copy_backward(b + ellipsis, b + filled, b + 16);
    std::fill(b + ellipsis, b + 16 - tail, uint8_t{0});
  } else if (ellipsis >= 0) {
    return false;  // "::" must stand for at least one group
  }
  return true;
}

void AppendDecimal(int value, std::string* out) { *out += std::to_string(value); }

void AppendHexGroup(int group, std::string* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  bool started = false;
  for (int shift = 12; shift >= 0; shift -= 4) {
    const int digit = (group >> shift) & 0xF;
    if (digit != 0 || started || shift == 0) {
      out->push_back(kDigits[digit]);
      started = true;
    }
  }
}

}  // namespace

bool IpAddress::IsIpv4Mapped() const {
  for (int i = 0; i < 10; ++i) {
    if (bytes[i] != 0) return false;
  }
  return bytes[10] == 0xFF && bytes[11] == 0xFF;
}

bool IsReserved(const IpAddress& ip) {
  if (!ip.IsIpv4Mapped()) return (ip.bytes[0] & 0xE0) != 0x20;
  const uint8_t a = ip.bytes[12];
  const uint8_t b = ip.bytes[13];
  return a == 0 || a == 127 || (a == 169 && b == 254) || a >= 224;
}

std::optional<IpAddress> ParseIp(std::string_view text) {
  IpAddress ip;
  if (text.find(':') != std::string_view::npos) {
    if (!ParseIpv6(text, &ip)) return std::nullopt;
    return ip;
  }
  ip.bytes[10] = 0xFF;
  ip.bytes[11] = 0xFF;
  if (!ParseIpv4(text, ip.bytes.data() + 12)) return std::nullopt;
  return ip;
}

std::string CanonicalText(const IpAddress& ip) {
  std::string out;
  if (ip.IsIpv4Mapped()) {
    for (int i = 12; i < 16; ++i) {
      if (i > 12) out.push_back('.');
      AppendDecimal(ip.bytes[i], &out);
    }
    return out;
  }
  int groups[8];
  for (int i = 0; i < 8; ++i)
    groups[i] = ip.bytes[size_t{2} * i] << 8 | ip.bytes[size_t{2} * i + 1];
  // The first longest run of two or more zero groups.
  int best_start = -1;
  int best_len = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j > i ? j : i + 1;
  }
  for (int i = 0; i < 8; ++i) {
    if (i == best_start) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (i > 0 && i != best_start + best_len) out.push_back(':');
    AppendHexGroup(groups[i], &out);
  }
  return out;
}

}  // namespace kiro::address
