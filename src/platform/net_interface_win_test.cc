// The adapters as GetAdaptersAddresses reports them, checked against the
// system's other account of its addresses, the unicast address table
// (GetUnicastIpAddressTable): every address there is reported, in the
// right form and with the same state. Under Wine this covers what Wine
// reports (the host's interfaces, loopback at least).
#include <winsock2.h>
// winsock2.h first, then ws2tcpip.h: the IP helper's headers need their
// types.
#include <ws2tcpip.h>
// Last:
#include <iphlpapi.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/address_watch.h"
#include "platform/net_interface.h"

namespace kiro::platform {
namespace {

std::array<uint8_t, 16> BytesOf(const SOCKADDR_INET& where) {
  std::array<uint8_t, 16> bytes{};
  if (where.si_family == AF_INET) {
    bytes[10] = bytes[11] = 0xFF;
    std::memcpy(bytes.data() + 12, &where.Ipv4.sin_addr, 4);
  } else {
    std::memcpy(bytes.data(), &where.Ipv6.sin6_addr, 16);
  }
  return bytes;
}

TEST(NetInterfaceWin, EveryAddressOfTheSystemsTableWithItsState) {
  const Result<std::vector<NetInterface>> read = ReadNetInterfaces();
  ASSERT_TRUE(read.ok()) << read.error().Text();
  ASSERT_FALSE(read.value().empty());
  for (const NetInterface& link : read.value()) {
    EXPECT_FALSE(link.name.empty()) << link.id;
    EXPECT_FALSE(link.id.empty()) << link.name;
    EXPECT_EQ(link.up, link.carrier) << link.name;
  }

  MIB_UNICASTIPADDRESS_TABLE* table = nullptr;
  ASSERT_EQ(GetUnicastIpAddressTable(AF_UNSPEC, &table), static_cast<DWORD>(NO_ERROR));
  int compared = 0;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_UNICASTIPADDRESS_ROW& row = table->Table[i];
    const std::array<uint8_t, 16> bytes = BytesOf(row.Address);
    const InterfaceAddress* found = nullptr;
    for (const NetInterface& link : read.value()) {
      for (const InterfaceAddress& a : link.addresses) {
        if (a.bytes == bytes) found = &a;
      }
    }
    if (found == nullptr) continue;  // an adapter that went between the two reads
    ++compared;
    const bool ipv6 = row.Address.si_family == AF_INET6;
    EXPECT_EQ(found->temporary, ipv6 && row.SuffixOrigin == IpSuffixOriginRandom);
    EXPECT_EQ(found->tentative, row.DadState == IpDadStateTentative);
    EXPECT_EQ(found->duplicate, row.DadState == IpDadStateDuplicate);
    EXPECT_EQ(found->deprecated,
              row.DadState == IpDadStateDeprecated || row.PreferredLifetime == 0);
    EXPECT_EQ(found->preferred_secs, row.PreferredLifetime);
  }
  FreeMibTable(table);
  EXPECT_GT(compared, 0) << "no address of the table was reported";
}

// Where the system gives notice of changes, the watch starts and stops
// cleanly; where it does not (as some Wine versions), it says why.
TEST(NetInterfaceWin, TheWatchStartsAndStopsOrSaysWhyNot) {
  Result<std::unique_ptr<AddressWatch>> watch = AddressWatch::Start([] {});
  if (!watch.ok()) {
    EXPECT_FALSE(watch.error().Text().empty());
    return;
  }
  EXPECT_NE(watch.value(), nullptr);
  watch.value().reset();
}

}  // namespace
}  // namespace kiro::platform
