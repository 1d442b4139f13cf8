#include "address/ip_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kiro::address {
namespace {

std::optional<std::string> Canonical(std::string_view text) {
  const std::optional<IpAddress> ip = ParseIp(text);
  if (!ip) return std::nullopt;
  return CanonicalText(*ip);
}

struct Case {
  const char* text;
  const char* canonical;  // nullptr: rejected
};

TEST(IpText, AcceptedFormsAndTheirCanonicalText) {
  const Case cases[] = {
      {"1.2.3.4", "1.2.3.4"},
      {"0.0.0.0", "0.0.0.0"},
      {"255.255.255.255", "255.255.255.255"},
      // Leading zeros are decimal, never octal, and any number of them is fine.
      {"010.001.002.003", "10.1.2.3"},
      {"0000000001.2.3.4", "1.2.3.4"},
      {"00255.0.0.0", "255.0.0.0"},
      // IPv4-mapped, however it is spelt, is written dotted.
      {"::ffff:1.2.3.4", "1.2.3.4"},
      {"::FFFF:1.2.3.4", "1.2.3.4"},
      {"::ffff:102:304", "1.2.3.4"},
      {"0:0:0:0:0:ffff:0102:0304", "1.2.3.4"},
      {"::ffff:0:0", "0.0.0.0"},
      {"::ffff:010.001.002.003", "10.1.2.3"},
      // Other IPv6: RFC 5952.
      {"2001:0DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"0:0:0:0:0:0:0:0", "::"},
      {"1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:0"},
      {"::2:3:4:5:6:7:8", "0:2:3:4:5:6:7:8"},
      {"1:0:2:3:4:5:6:7", "1:0:2:3:4:5:6:7"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"1:0:0:2:3:0:0:4", "1::2:3:0:0:4"},
      {"0:0:1:0:0:0:0:0", "0:0:1::"},
      {"0001:0002:000a:00Ab:0ABC:ABCD:0:0", "1:2:a:ab:abc:abcd::"},
      {"fe80::1:2", "fe80::1:2"},
      // Dotted tails are read but never written, except for mapped addresses.
      {"::1.2.3.4", "::102:304"},
      {"::ffff:0:1.2.3.4", "::ffff:0:102:304"},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"::0.0.0.0", "::"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Canonical(c.text), std::optional<std::string>(c.canonical)) << c.text;
  }
}

TEST(IpText, RejectedTexts) {
  const char* const rejected[] = {
      "",
      " 1.2.3.4",
      "1.2.3.4 ",
      "1.2.3",
      "1.2.3.4.5",
      "1.2.3.4.",
      ".1.2.3.4",
      "1..2.3",
      "256.1.1.1",
      "1.2.3.0256",
      "99999999999999999999.1.1.1",
      "+1.2.3.4",
      "-1.2.3.4",
      "0x1.2.3.4",
      "1.2.3.4:80",
      "1.2.3.4/24",
      "1",
      "16909060",
      "\xef\xbc\x91.2.3.4",  // full-width digit one
      "[2001:db8::1]",
      "2001:db8::1%eth0",
      "2001:db8::1/64",
      "[::1]:80",
      ":",
      ":::",
      "::::",
      "1:::2",
      "1::2::3",
      "::1::",
      ":1::2",
      "1::2:",
      "1:2:3:4:5:6:7:8:",
      ":1:2:3:4:5:6:7:8",
      "1:2:3:4:5:6:7",
      "1:2:3:4:5:6:7:8:9",
      "1:2:3:4::5:6:7:8",
      "::1:2:3:4:5:6:7:8",
      "1:2:3:4:5:6:7:8::",
      "12345::1",
      "00000::1",
      "::g",
      "1:2:3:4:5:6:7:1.2.3.4",
      "1:2:3:4:5:6:7::1.2.3.4",
      "::1:2:3:4:5:6:1.2.3.4",
      "1.2.3.4::",
      "::1.2.3.4:5",
      "::1.2.3.4.5",
      "::1.2.3",
      "::256.1.1.1",
      "1:2:3:4:1.2.3.4:5:6",
      "::ffff:1.2.3.4 ",
      "::1 ",
      "2001:db8::1\n",
  };
  for (const char* text : rejected) {
    EXPECT_EQ(ParseIp(text), std::nullopt) << text;
  }
}

TEST(IpText, Ipv4AndMappedIpv6AreTheSameValue) {
  EXPECT_EQ(ParseIp("1.2.3.4"), ParseIp("::ffff:1.2.3.4"));
  EXPECT_TRUE(ParseIp("1.2.3.4")->IsIpv4Mapped());
  EXPECT_FALSE(ParseIp("::1.2.3.4")->IsIpv4Mapped());
  EXPECT_FALSE(ParseIp("::fffe:1.2.3.4")->IsIpv4Mapped());
  EXPECT_FALSE(ParseIp("1::ffff:1.2.3.4")->IsIpv4Mapped());
}

TEST(IpText, ReservedRangesAtTheirEdges) {
  const struct {
    const char* text;
    bool reserved;
  } cases[] = {
      {"0.0.0.0", true},
      {"0.255.255.255", true},
      {"1.0.0.0", false},
      {"126.255.255.255", false},
      {"127.0.0.0", true},
      {"127.255.255.255", true},
      {"128.0.0.0", false},
      {"169.253.255.255", false},
      {"169.254.0.0", true},
      {"169.254.255.255", true},
      {"169.255.0.0", false},
      {"223.255.255.255", false},
      {"224.0.0.0", true},
      {"239.255.255.255", true},
      {"240.0.0.0", true},
      {"255.255.255.255", true},
      {"::ffff:127.0.0.1", true},
      // Private and documentation ranges are ordinary addresses here.
      {"10.0.0.1", false},
      {"172.16.0.1", false},
      {"192.168.1.1", false},
      {"100.64.0.1", false},
      {"192.0.2.1", false},
      {"198.51.100.7", false},
      {"203.0.113.7", false},
      // IPv6: only 2000::/3 is public.
      {"2000::", false},
      {"2001:db8::1", false},
      {"3fff:ffff::1", false},
      {"::", true},
      {"::1", true},
      {"::1.2.3.4", true},
      {"1fff:ffff::1", true},
      {"4000::1", true},
      {"fc00::1", true},
      {"fe80::1", true},
      {"ff02::1", true},
  };
  for (const auto& c : cases) {
    const std::optional<IpAddress> ip = ParseIp(c.text);
    ASSERT_TRUE(ip) << c.text;
    EXPECT_EQ(IsReserved(*ip), c.reserved) << c.text;
  }
}

}  // namespace
}  // namespace kiro::address
