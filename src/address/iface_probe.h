// The probes that read the machine's own addresses instead of asking an echo:
// the probe of a network interface (-iface, -iface6), and the note on the
// IPv6 echo ring's answers that are this machine's temporary addresses.
#ifndef KIRO_ADDRESS_IFACE_PROBE_H_
#define KIRO_ADDRESS_IFACE_PROBE_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "address/ip_checker.h"
#include "address/ip_text.h"
#include "base/logger.h"
#include "base/result.h"
#include "platform/http_transport.h"
#include "platform/net_interface.h"

namespace kiro::address {

// Reads the machine's interfaces (platform::ReadNetInterfaces, or a fake).
using ReadInterfaces = std::function<Result<std::vector<platform::NetInterface>>()>;

// What stands for the interface `name` where an echo URL stands in the
// checker's ring and in its log lines: "iface:<name>", the name made fit for
// the log.
std::string InterfaceLabel(std::string_view name);

// The probe of the interface `name` for `family` (kIpv4 or kIpv6): the
// interfaces as `read` gives them, then InterfaceAddressText's address or
// error. The URL it is given (the label) is not read.
Probe InterfaceProbe(ReadInterfaces read, std::string name, platform::IpFamily family);

// The name of the interface among `interfaces` that holds `ip` as a
// temporary address; empty when none does.
std::string TemporaryAddressOwner(const std::vector<platform::NetInterface>& interfaces,
                                  const IpAddress& ip);

// `probe` of the IPv6 echo ring, with a note: when its answer changes to a
// temporary address of this machine (an echo sees the address a connection
// went out from, and where temporary addresses are on that is a temporary
// one), one line says so and names the interface for -iface6:
//   IPv6: the echo answered 2001:db8::5e:1, a temporary (privacy) address of
//   eth0 that the system replaces about daily; -iface6 eth0 keeps the AAAA
//   records at its stable address
// (one line). The interfaces are read only when the answer changes; a
// failed read says nothing. Used by one thread.
Probe NotingTemporaryAnswers(Probe probe, ReadInterfaces read, Logger& log);

}  // namespace kiro::address

#endif  // KIRO_ADDRESS_IFACE_PROBE_H_
