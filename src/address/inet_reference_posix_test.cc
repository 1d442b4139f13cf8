// The address parser and canonical text checked against the C library's
// inet_pton/inet_ntop over many generated addresses and texts. Where the two
// deliberately differ, the reference is adjusted: an IPv4-mapped address is
// written as plain dotted IPv4, and no other address gets a dotted tail
// (the C library writes ::a.b.c.d for some).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "address/ip_text.h"

namespace kiro::address {
namespace {

using Bytes = std::array<uint8_t, 16>;

std::optional<Bytes> Pton6(const std::string& text) {
  Bytes b{};
  if (inet_pton(AF_INET6, text.c_str(), b.data()) != 1) return std::nullopt;
  return b;
}

std::string Ntop6(const Bytes& b) {
  char buf[INET6_ADDRSTRLEN];
  EXPECT_NE(inet_ntop(AF_INET6, b.data(), buf, sizeof buf), nullptr);
  return buf;
}

std::string ReferenceCanonical(const Bytes& b) {
  std::string text = Ntop6(b);
  IpAddress ip{b};
  if (ip.IsIpv4Mapped()) {
    char buf[INET_ADDRSTRLEN];
    EXPECT_NE(inet_ntop(AF_INET, b.data() + 12, buf, sizeof buf), nullptr);
    return buf;
  }
  const size_t colon = text.rfind(':');
  if (text.find('.', colon) != std::string::npos) {
    // Replace the dotted tail by its two groups.
    char groups[16];
    (void)std::snprintf(groups, sizeof groups, "%x:%x", b[12] << 8 | b[13], b[14] << 8 | b[15]);
    text = text.substr(0, colon + 1) + groups;
  }
  return text;
}

// Addresses rich in zero runs: each group is zero, small, or anything.
Bytes RandomAddress(std::mt19937& rng) {
  Bytes b{};
  std::uniform_int_distribution<int> kind(0, 5);
  std::uniform_int_distribution<int> any(0, 0xFFFF);
  std::uniform_int_distribution<int> small(1, 0x20);
  for (size_t g = 0; g < 8; ++g) {
    int value = 0;
    switch (kind(rng)) {
      case 0:
      case 1:
      case 2:
        value = 0;
        break;
      case 3:
        value = small(rng);
        break;
      default:
        value = any(rng);
        break;
    }
    b[2 * g] = static_cast<uint8_t>(value >> 8);
    b[2 * g + 1] = static_cast<uint8_t>(value);
  }
  // Some of them IPv4-mapped or with zeros where the C library writes a dotted tail.
  switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
    case 0:
      std::memset(b.data(), 0, 10);
      b[10] = b[11] = 0xFF;
      break;
    case 1:
      std::memset(b.data(), 0, 12);
      break;
    default:
      break;
  }
  return b;
}

// The address written out in full, in random letter case and with random
// leading zeros, optionally with a dotted tail.
std::string FullText(const Bytes& b, std::mt19937& rng) {
  const bool dotted = std::uniform_int_distribution<int>(0, 3)(rng) == 0;
  std::string text;
  for (size_t g = 0; g < (dotted ? 6u : 8u); ++g) {
    char buf[8];
    const int width = std::uniform_int_distribution<int>(1, 4)(rng);
    const bool upper = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
    (void)std::snprintf(buf, sizeof buf, upper ? "%0*X" : "%0*x", width,
                        b[2 * g] << 8 | b[2 * g + 1]);
    if (g > 0) text += ':';
    text += buf;
  }
  if (dotted) {
    char buf[20];
    (void)std::snprintf(buf, sizeof buf, ":%d.%d.%d.%d", b[12], b[13], b[14], b[15]);
    text += buf;
  }
  return text;
}

TEST(InetReference, CanonicalTextMatchesTheCLibrary) {
  std::mt19937 rng(20240601);
  for (int i = 0; i < 5000; ++i) {
    const Bytes b = RandomAddress(rng);
    const std::string want = ReferenceCanonical(b);
    const std::string got = CanonicalText(IpAddress{b});
    ASSERT_EQ(got, want) << Ntop6(b);
    // Every spelling reads back as the same address.
    for (const std::string& text : {Ntop6(b), got, FullText(b, rng)}) {
      const std::optional<IpAddress> parsed = ParseIp(text);
      ASSERT_TRUE(parsed.has_value()) << text;
      ASSERT_EQ(parsed->bytes, b) << text;
    }
    // Our text is one the C library reads as the same address.
    if (!IpAddress{b}.IsIpv4Mapped()) {
      ASSERT_EQ(Pton6(got), b) << got;
    }
  }
}

// True when a dotted part has a field with a leading zero, which the C
// library refuses and this parser reads as decimal.
bool HasLeadingZeroField(const std::string& text) {
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    const bool field_start = i == 0 || text[i - 1] == '.' || text[i - 1] == ':';
    if (!field_start || text[i] != '0') continue;
    const size_t end = text.find_first_of(".:", i);
    const bool dotted =
        (end != std::string::npos && text[end] == '.') || (i > 0 && text[i - 1] == '.');
    if (dotted && end != i + 1) return true;
  }
  return false;
}

TEST(InetReference, AcceptsTheSameIpv6TextsAsTheCLibrary) {
  const std::vector<std::string> tokens = {
      "0", "1",  "ab",  "FfFf",    "0db8",        "12345",     "g",     "1:2:3:4",
      ":", "::", ":::", "1.2.3.4", "255.0.0.255", "256.1.1.1", "1.2.3", "."};
  std::mt19937 rng(7);
  std::uniform_int_distribution<size_t> pick(0, tokens.size() - 1);
  std::uniform_int_distribution<int> length(1, 12);
  int accepted = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (int n = length(rng); n > 0; --n) text += tokens[pick(rng)];
    if (text.find(':') == std::string::npos || HasLeadingZeroField(text)) continue;
    const std::optional<Bytes> want = Pton6(text);
    const std::optional<IpAddress> got = ParseIp(text);
    ASSERT_EQ(got.has_value(), want.has_value()) << text;
    if (got) {
      ASSERT_EQ(got->bytes, *want) << text;
      ++accepted;
    }
  }
  EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace kiro::address
