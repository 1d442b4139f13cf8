#include "address/iface_probe.h"

#include <memory>
#include <optional>
#include <utility>

#include "address/iface_choice.h"
#include "base/text.h"

namespace kiro::address {
namespace {

// The interface's name as a command-line argument: quoted when it holds a
// blank (Windows names such as "Wi-Fi 2").
std::string AsArgument(const std::string& name) {
  return name.find(' ') == std::string::npos ? name : "\"" + name + "\"";
}

}  // namespace

std::string InterfaceLabel(std::string_view name) { return "iface:" + SafeForLog(name); }

Probe InterfaceProbe(ReadInterfaces read, std::string name, platform::IpFamily family) {
  return [read = std::move(read), name = std::move(name),
          family](const std::string& /*label*/) -> Result<std::string> {
    Result<std::vector<platform::NetInterface>> interfaces = read();
    if (!interfaces.ok()) return interfaces.error();
    return InterfaceAddressText(interfaces.value(), name, family);
  };
}

std::string TemporaryAddressOwner(const std::vector<platform::NetInterface>& interfaces,
                                  const IpAddress& ip) {
  for (const platform::NetInterface& link : interfaces) {
    for (const platform::InterfaceAddress& address : link.addresses) {
      if (address.temporary && address.bytes == ip.bytes) return link.name;
    }
  }
  return std::string();
}

Probe NotingTemporaryAnswers(Probe probe, ReadInterfaces read, Logger& log) {
  auto last = std::make_shared<std::string>();
  return [probe = std::move(probe), read = std::move(read), &log,
          last](const std::string& url) -> Result<std::string> {
    Result<std::string> probed = probe(url);
    if (!probed.ok() || probed.value().empty() || probed.value() == *last) return probed;
    *last = probed.value();
    const std::optional<IpAddress> ip = ParseIp(*last);
    if (!ip) return probed;
    const Result<std::vector<platform::NetInterface>> interfaces = read();
    if (!interfaces.ok()) return probed;
    const std::string owner = TemporaryAddressOwner(interfaces.value(), *ip);
    if (owner.empty()) return probed;
    const std::string shown = SafeForLog(owner);
    log.Line("IPv6: the echo answered " + *last + ", a temporary (privacy) address of " + shown +
             " that the system replaces about daily; -iface6 " + AsArgument(shown) +
             " keeps the AAAA records at its stable address");
    return probed;
  };
}

}  // namespace kiro::address
