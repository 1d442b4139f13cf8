#include "address/iface_choice.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "base/text.h"

namespace kiro::address {
namespace {

constexpr size_t kNamedAtMost = 4;

// Why an address of the right family cannot be published, most lasting
// first; kUsable when it can.
enum class Flaw {
  kLoopback,
  kLinkLocal,
  kUniqueLocal,
  kReserved,
  kDuplicate,
  kTentative,
  kDeprecated,
  kTemporary,
  kUsable
};

const char* FlawName(Flaw flaw) {
  switch (flaw) {
    case Flaw::kLoopback:
      return "loopback";
    case Flaw::kLinkLocal:
      return "link-local";
    case Flaw::kUniqueLocal:
      return "unique local";
    case Flaw::kReserved:
      return "reserved";
    case Flaw::kDuplicate:
      return "duplicate";
    case Flaw::kTentative:
      return "tentative";
    case Flaw::kDeprecated:
      return "deprecated";
    case Flaw::kTemporary:
      return "temporary";
    case Flaw::kUsable:
      break;
  }
  return "";
}

// The kind of a reserved address, as its owner would call it.
Flaw ReservedKind(const IpAddress& ip) {
  const auto& b = ip.bytes;
  if (ip.IsIpv4Mapped()) {
    if (b[12] == 127) return Flaw::kLoopback;
    if (b[12] == 169 && b[13] == 254) return Flaw::kLinkLocal;
    return Flaw::kReserved;
  }
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return Flaw::kLinkLocal;
  if ((b[0] & 0xFE) == 0xFC) return Flaw::kUniqueLocal;
  if (ip == IpAddress{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}) return Flaw::kLoopback;
  return Flaw::kReserved;
}

Flaw FlawOf(const platform::InterfaceAddress& address, const IpAddress& ip) {
  if (IsReserved(ip)) return ReservedKind(ip);
  if (address.duplicate) return Flaw::kDuplicate;
  if (address.tentative) return Flaw::kTentative;
  if (address.deprecated || address.preferred_secs == 0) return Flaw::kDeprecated;
  if (address.temporary) return Flaw::kTemporary;
  return Flaw::kUsable;
}

bool AsciiEqualFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

Result<IpAddress> ChooseInterfaceAddress(const std::vector<platform::InterfaceAddress>& addresses,
                                         platform::IpFamily family) {
  const bool want_ipv6 = family == platform::IpFamily::kIpv6;
  const platform::InterfaceAddress* best = nullptr;
  IpAddress best_ip;
  std::vector<std::pair<Flaw, IpAddress>> unusable;
  for (const platform::InterfaceAddress& address : addresses) {
    const IpAddress ip{address.bytes};
    if (ip.IsIpv4Mapped() == want_ipv6) continue;
    const Flaw flaw = FlawOf(address, ip);
    if (flaw != Flaw::kUsable) {
      unusable.emplace_back(flaw, ip);
      continue;
    }
    if (best == nullptr || address.preferred_secs > best->preferred_secs ||
        (address.preferred_secs == best->preferred_secs && ip.bytes < best_ip.bytes)) {
      best = &address;
      best_ip = ip;
    }
  }
  if (best != nullptr) return best_ip;
  if (unusable.empty()) return Error::Plain(want_ipv6 ? "no IPv6 address" : "no IPv4 address");

  std::sort(unusable.begin(), unusable.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first, a.second.bytes) < std::tie(b.first, b.second.bytes);
  });
  std::string text = "no usable address: only ";
  for (size_t i = 0; i < unusable.size() && i < kNamedAtMost; ++i) {
    if (i > 0) text += ", ";
    text += std::string(FlawName(unusable[i].first)) + " " + CanonicalText(unusable[i].second);
  }
  if (unusable.size() > kNamedAtMost) {
    text += ", and " + std::to_string(unusable.size() - kNamedAtMost) + " more";
  }
  return Error::Plain(text);
}

Result<std::string> InterfaceAddressText(const std::vector<platform::NetInterface>& interfaces,
                                         std::string_view name, platform::IpFamily family) {
  const platform::NetInterface* found = nullptr;
  for (const platform::NetInterface& link : interfaces) {
    if (link.name == name) {
      found = &link;
      break;
    }
    if (found == nullptr && (AsciiEqualFold(link.name, name) || AsciiEqualFold(link.id, name))) {
      found = &link;
    }
  }
  if (found == nullptr) {
    std::string names;
    for (const platform::NetInterface& link : interfaces) {
      names += (names.empty() ? "" : ", ") + SafeForLog(link.name);
    }
    return Error::Plain(names.empty() ? "no such interface; the system reports none"
                                      : "no such interface; the interfaces are " + names);
  }
  if (!found->up) return Error::Plain("interface is down");
  if (!found->carrier) return Error::Plain("interface has no link");
  Result<IpAddress> chosen = ChooseInterfaceAddress(found->addresses, family);
  if (!chosen.ok()) return chosen.error();
  return CanonicalText(chosen.value());
}

}  // namespace kiro::address
