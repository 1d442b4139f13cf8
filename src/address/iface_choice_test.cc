#include "address/iface_choice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kiro::address {
namespace {

using platform::InterfaceAddress;
using platform::IpFamily;

// An address with its state, written the way `ip -6 addr` shows it:
// "2001:db8::1 temporary deprecated tentative duplicate pref=3600".
InterfaceAddress Addr(const std::string& line) {
  const size_t blank = line.find(' ');
  const std::optional<IpAddress> ip = ParseIp(line.substr(0, blank));
  EXPECT_TRUE(ip.has_value()) << line;
  InterfaceAddress a;
  a.bytes = ip ? ip->bytes : a.bytes;
  const std::string rest = blank == std::string::npos ? "" : line.substr(blank);
  a.temporary = rest.find(" temporary") != std::string::npos;
  a.deprecated = rest.find(" deprecated") != std::string::npos;
  a.tentative = rest.find(" tentative") != std::string::npos;
  a.duplicate = rest.find(" duplicate") != std::string::npos;
  if (const size_t pref = rest.find(" pref="); pref != std::string::npos) {
    a.preferred_secs = static_cast<uint32_t>(std::stoul(rest.substr(pref + 6)));
  }
  return a;
}

std::string Chosen(const std::vector<std::string>& shown, IpFamily family) {
  std::vector<InterfaceAddress> addresses;
  addresses.reserve(shown.size());
  for (const std::string& line : shown) addresses.push_back(Addr(line));
  const Result<IpAddress> chosen = ChooseInterfaceAddress(addresses, family);
  return chosen.ok() ? CanonicalText(chosen.value()) : "error: " + chosen.error().Text();
}

TEST(ChooseInterfaceAddress, TheStableAddressWithTheLongestPreferredLifetime) {
  struct Case {
    const char* what;
    std::vector<std::string> addresses;
    IpFamily family;
    std::string want;
  };
  const Case cases[] = {
      {"the stable address beside the temporary one of the same prefix, whatever their order",
       {"2001:db8:1:0:8c1d:5e11:7a0b:1f2 temporary pref=86000", "2001:db8:1::1 pref=86400",
        "fe80::1"},
       IpFamily::kIpv6,
       "2001:db8:1::1"},
      {"a temporary address with a longer lifetime than the stable one is still passed over",
       {"2001:db8:2::9 temporary", "2001:db8:1::1 pref=600"},
       IpFamily::kIpv6,
       "2001:db8:1::1"},
      {"a prefix change: the old prefix deprecated, the new one preferred",
       {"2001:db8:1::1 deprecated pref=0", "2001:db8:1::5e temporary deprecated pref=0",
        "2001:db8:2::1 pref=14400", "2001:db8:2::5e temporary pref=14000"},
       IpFamily::kIpv6,
       "2001:db8:2::1"},
      {"a preferred lifetime that has run out counts as deprecated without the flag",
       {"2001:db8:1::1 pref=0", "2001:db8:3::1 pref=5"},
       IpFamily::kIpv6,
       "2001:db8:3::1"},
      {"the new prefix is not taken while its address is still tentative",
       {"2001:db8:1::1 pref=30", "2001:db8:2::1 tentative"},
       IpFamily::kIpv6,
       "2001:db8:1::1"},
      {"a duplicate address is never taken",
       {"2001:db8:1::1 duplicate tentative", "2001:db8:1::2 pref=60"},
       IpFamily::kIpv6,
       "2001:db8:1::2"},
      {"the longest preferred lifetime wins, forever above any count",
       {"2001:db8:1::1 pref=3600", "2001:db8:9::1", "2001:db8:2::1 pref=7200"},
       IpFamily::kIpv6,
       "2001:db8:9::1"},
      {"equal lifetimes: the lowest address, whatever the order",
       {"2001:db8:2::1 pref=3600", "2001:db8:1::ff pref=3600", "2001:db8:1::1:0 pref=3600"},
       IpFamily::kIpv6,
       "2001:db8:1::ff"},
      {"outside 2000::/3 nothing is taken, however stable",
       {"fd00::1", "fe80::1", "::1", "3fff::1 pref=1"},
       IpFamily::kIpv6,
       "3fff::1"},
      {"IPv4: a private address is taken, loopback and link-local are not",
       {"127.0.0.1", "169.254.3.4", "192.168.1.20", "2001:db8::1"},
       IpFamily::kIpv4,
       "192.168.1.20"},
      {"IPv4: the lowest of equals; the secondary bit means nothing for IPv4",
       {"203.0.113.9", "198.51.100.7", "203.0.113.7"},
       IpFamily::kIpv4,
       "198.51.100.7"},
      {"IPv4: a deprecated address is passed over",
       {"198.51.100.7 deprecated pref=0", "203.0.113.7"},
       IpFamily::kIpv4,
       "203.0.113.7"},
      {"the other family's addresses are not looked at",
       {"2001:db8::1"},
       IpFamily::kIpv4,
       "error: no IPv4 address"},
      {"no address at all", {}, IpFamily::kIpv6, "error: no IPv6 address"},
      {"only link-local",
       {"fe80::1"},
       IpFamily::kIpv6,
       "error: no usable address: only link-local fe80::1"},
      {"only temporary and deprecated addresses, named by reason, then by address",
       {"2001:db8:1::5e temporary pref=80000", "2001:db8:1::1 deprecated pref=0",
        "2001:db8:1::5d temporary", "198.51.100.7"},
       IpFamily::kIpv6,
       "error: no usable address: only deprecated 2001:db8:1::1, temporary 2001:db8:1::5d, "
       "temporary 2001:db8:1::5e"},
      {"each address under its most lasting flaw; four named, the rest counted",
       {"2001:db8::7 temporary deprecated", "fd12::1", "2001:db8::8 tentative",
        "2001:db8::9 duplicate tentative", "fe80::2", "::1", "2001:db8::a temporary"},
       IpFamily::kIpv6,
       "error: no usable address: only loopback ::1, link-local fe80::2, unique local fd12::1, "
       "duplicate 2001:db8::9, and 3 more"},
      {"IPv4 reserved kinds",
       {"127.0.0.1", "169.254.0.9", "0.1.2.3"},
       IpFamily::kIpv4,
       "error: no usable address: only loopback 127.0.0.1, link-local 169.254.0.9, "
       "reserved 0.1.2.3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Chosen(c.addresses, c.family), c.want) << c.what;
  }
}

platform::NetInterface Link(std::string name, const std::vector<std::string>& shown, bool up = true,
                            bool carrier = true, std::string id = "") {
  platform::NetInterface link{std::move(name), std::move(id), up, carrier, {}};
  for (const std::string& line : shown) link.addresses.push_back(Addr(line));
  return link;
}

TEST(InterfaceAddressText, FindsTheInterfaceAndSaysWhatIsWrongWithIt) {
  const std::vector<platform::NetInterface> interfaces = {
      Link("lo", {"127.0.0.1", "::1"}),
      Link("eth0", {"203.0.113.7", "2001:db8::1", "fe80::1"}),
      Link("ETH0", {"198.51.100.7"}),
      Link("Wi-Fi 2", {"192.0.2.5"}, true, true, "{4D36E972-E325-11CE-BFC1-08002BE10318}"),
      Link("wlan0", {"192.0.2.9"}, false, false),
      Link("veth1", {"192.0.2.10"}, true, false),
  };
  struct Case {
    std::string name;
    IpFamily family;
    std::string want;
  };
  const Case cases[] = {
      {"eth0", IpFamily::kIpv4, "203.0.113.7"},
      {"eth0", IpFamily::kIpv6, "2001:db8::1"},
      {"ETH0", IpFamily::kIpv4, "198.51.100.7"},  // an exact name before one of another case
      {"wi-fi 2", IpFamily::kIpv4, "192.0.2.5"},
      {"{4d36e972-e325-11ce-bfc1-08002be10318}", IpFamily::kIpv4, "192.0.2.5"},
      {"lo", IpFamily::kIpv6, "error: no usable address: only loopback ::1"},
      {"wlan0", IpFamily::kIpv4, "error: interface is down"},
      {"veth1", IpFamily::kIpv4, "error: interface has no link"},
      {"eth9", IpFamily::kIpv4,
       "error: no such interface; the interfaces are lo, eth0, ETH0, Wi-Fi 2, wlan0, veth1"},
  };
  for (const Case& c : cases) {
    const Result<std::string> text = InterfaceAddressText(interfaces, c.name, c.family);
    EXPECT_EQ(text.ok() ? text.value() : "error: " + text.error().Text(), c.want) << c.name;
  }
  const Result<std::string> none = InterfaceAddressText({}, "eth0", IpFamily::kIpv4);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(), "no such interface; the system reports none");
}

}  // namespace
}  // namespace kiro::address
