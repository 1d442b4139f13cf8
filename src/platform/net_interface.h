// The machine's network interfaces and their unicast addresses, as the system
// reports them: netlink on Linux (RTM_GETLINK, RTM_GETADDR), the IP helper's
// GetAdaptersAddresses on Windows. Which address the agent publishes is
// decided above this layer (address/iface_choice.h); this only reads.
#ifndef KIRO_PLATFORM_NET_INTERFACE_H_
#define KIRO_PLATFORM_NET_INTERFACE_H_

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace kiro::platform {

// A lifetime that never ends.
inline constexpr uint32_t kForeverSecs = 0xFFFFFFFF;

// One unicast address of an interface and its state.
struct InterfaceAddress {
  // 16 bytes in network order; an IPv4 address in its IPv4-mapped form
  // (::ffff:a.b.c.d), as address::IpAddress holds it.
  std::array<uint8_t, 16> bytes{};
  bool temporary = false;   // a temporary (privacy) IPv6 address (RFC 8981)
  bool deprecated = false;  // its preferred lifetime is over
  bool tentative = false;   // duplicate address detection has not finished
  bool duplicate = false;   // duplicate address detection found it in use
  // The preferred lifetime left, in seconds; kForeverSecs for none.
  uint32_t preferred_secs = kForeverSecs;
};

struct NetInterface {
  // Linux: the kernel's name ("eth0"). Windows: the friendly name
  // ("Ethernet"), as UTF-8.
  std::string name;
  // Windows: the adapter's GUID name ("{4D36E972-...}"); empty on Linux.
  std::string id;
  bool up = false;       // switched on
  bool carrier = false;  // switched on and connected to a link
  std::vector<InterfaceAddress> addresses;
};

// Every interface of the machine, each with its unicast addresses, in the
// system's order. An error only when the system could not be asked; each
// question to the kernel waits at most 2 s.
Result<std::vector<NetInterface>> ReadNetInterfaces();

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_NET_INTERFACE_H_
