#include <winsock2.h>
// winsock2.h first, then ws2tcpip.h: the IP helper's headers need their
// types.
#include <ws2tcpip.h>
// Last:
#include <iphlpapi.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/net_interface.h"
#include "platform/win32_text.h"

namespace kiro::platform {
namespace {

// The table can grow between the question for its size and the question
// for its contents: asked again with the size then given, this many times.
constexpr int kReadAttempts = 4;

InterfaceAddress AddressOf(const IP_ADAPTER_UNICAST_ADDRESS& unicast) {
  InterfaceAddress address;
  const sockaddr* where = unicast.Address.lpSockaddr;
  if (where->sa_family == AF_INET) {
    address.bytes[10] = 0xFF;
    address.bytes[11] = 0xFF;
    std::memcpy(address.bytes.data() + 12, &reinterpret_cast<const sockaddr_in*>(where)->sin_addr,
                4);
  } else {
    std::memcpy(address.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(where)->sin6_addr, 16);
    // Windows marks its temporary (privacy) addresses by a random suffix;
    // a stable address with a randomized identifier has the link's suffix.
    address.temporary = unicast.SuffixOrigin == IpSuffixOriginRandom;
  }
  address.tentative = unicast.DadState == IpDadStateTentative;
  address.duplicate = unicast.DadState == IpDadStateDuplicate;
  address.preferred_secs = unicast.PreferredLifetime;
  address.deprecated = unicast.DadState == IpDadStateDeprecated || unicast.PreferredLifetime == 0;
  return address;
}

}  // namespace

Result<std::vector<NetInterface>> ReadNetInterfaces() {
  const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  ULONG status = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < kReadAttempts && status == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.assign(size, 0);
    status = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  std::vector<NetInterface> out;
  if (status == ERROR_NO_DATA) return out;
  if (status != NO_ERROR) {
    return Error::Plain("GetAdaptersAddresses: " + SystemErrorText(status));
  }
  for (const IP_ADAPTER_ADDRESSES* adapter =
           reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
       adapter != nullptr; adapter = adapter->Next) {
    NetInterface link;
    link.name = adapter->FriendlyName != nullptr ? WideToUtf8(adapter->FriendlyName) : "";
    link.id = adapter->AdapterName != nullptr ? adapter->AdapterName : "";
    // Windows tells only whether the adapter works, not whether it was
    // switched off or lost its link.
    link.up = adapter->OperStatus == IfOperStatusUp;
    link.carrier = link.up;
    for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress;
         unicast != nullptr; unicast = unicast->Next) {
      const sockaddr* where = unicast->Address.lpSockaddr;
      if (where == nullptr || (where->sa_family != AF_INET && where->sa_family != AF_INET6)) {
        continue;
      }
      link.addresses.push_back(AddressOf(*unicast));
    }
    out.push_back(std::move(link));
  }
  return out;
}

}  // namespace kiro::platform
