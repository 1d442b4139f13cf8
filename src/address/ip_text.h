// The text forms of an IP address that an IP-echo service may answer with,
// and the one canonical text the agent compares and publishes.
#ifndef KIRO_ADDRESS_IP_TEXT_H_
#define KIRO_ADDRESS_IP_TEXT_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kiro::address {

// An IP address as 16 bytes in network order; an IPv4 address is held in its
// IPv4-mapped form (::ffff:a.b.c.d), so both spellings are the same value.
struct IpAddress {
  std::array<uint8_t, 16> bytes{};

  bool IsIpv4Mapped() const;
  friend bool operator==(const IpAddress&, const IpAddress&) = default;
};

// Accepts exactly two forms and nothing around them:
//  - IPv4 dotted decimal: four fields of ASCII digits, each of value at most
//    255. Leading zeros are read as decimal ("010" is ten) and a field may have
//    any number of them ("0000000001" is one).
//  - IPv6 text: groups of one to four hexadecimal digits (either case) joined
//    by colons, at most one "::" standing for one or more zero groups, and
//    optionally a final dotted IPv4 part (same rules as above) in place of the
//    last two groups.
// No brackets, zone suffix, port, prefix length or white space.
std::optional<IpAddress> ParseIp(std::string_view text);

// True for an address that can never be a host's public address: for IPv4
// 0.0.0.0/8, 127.0.0.0/8 (loopback), 169.254.0.0/16 (link-local), 224.0.0.0/4
// (multicast) and 240.0.0.0/4 (reserved, with the broadcast address); for
// IPv6 everything outside 2000::/3 (the unspecified address, loopback,
// link-local, unique local, multicast...). Private and documentation ranges
// are not reserved: some networks use them on purpose.
bool IsReserved(const IpAddress& ip);

// IPv4 and IPv4-mapped addresses in dotted decimal without leading zeros;
// every other address as RFC 5952 section 4 writes it (lower case, no leading
// zeros, the first longest run of two or more zero groups as "::"), never
// with a dotted tail.
std::string CanonicalText(const IpAddress& ip);

}  // namespace kiro::address

#endif  // KIRO_ADDRESS_IP_TEXT_H_
