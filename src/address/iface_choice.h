// The address a network interface gives the agent (-iface, -iface6): which
// of its addresses is published, decided by one pure function on every
// system from what the platform reads (platform/net_interface.h).
#ifndef KIRO_ADDRESS_IFACE_CHOICE_H_
#define KIRO_ADDRESS_IFACE_CHOICE_H_

#include <string>
#include <string_view>
#include <vector>

#include "address/ip_text.h"
#include "base/result.h"
#include "platform/http_transport.h"
#include "platform/net_interface.h"

namespace kiro::address {

// The address of `family` (kIpv4 or kIpv6) to publish among an interface's
// `addresses`. Usable are the addresses of the family that the address
// rules allow (IsReserved false: for IPv6 global unicast, 2000::/3) and that
// are neither temporary, deprecated (preferred lifetime over), tentative nor
// duplicate. Of those, the one with the longest preferred lifetime left, the
// lowest address among equals, so that the choice stays the same from probe
// to probe and moves to a new prefix once the old one is deprecated.
//
// Errors: "no IPv4 address" (or IPv6) when the interface has none of the
// family; otherwise "no usable address: only " and what it has, each
// address after the reason it is unusable ("link-local fe80::1",
// "temporary 2001:db8::5e:1", "deprecated ...", "tentative ...",
// "duplicate ...", "unique local ...", "loopback ...", "reserved ..."),
// ordered by reason and address, the first four named and the rest counted
// (", and 3 more").
Result<IpAddress> ChooseInterfaceAddress(const std::vector<platform::InterfaceAddress>& addresses,
                                         platform::IpFamily family);

// The canonical text of the address that the interface named `name` gives
// for `family`. The interface is the one with exactly that name, else the
// one whose name or adapter ID (Windows) matches it ignoring ASCII case.
// Errors: "no such interface; the interfaces are lo, eth0" (names made fit
// for the log), "interface is down", "interface has no link", or the
// choice's error.
Result<std::string> InterfaceAddressText(const std::vector<platform::NetInterface>& interfaces,
                                         std::string_view name, platform::IpFamily family);

}  // namespace kiro::address

#endif  // KIRO_ADDRESS_IFACE_CHOICE_H_
