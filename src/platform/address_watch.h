// Notice of every change of the machine's addresses and links as soon as the
// system gives it: the kernel's netlink groups of links and of IPv4 and IPv6
// addresses on Linux; NotifyUnicastIpAddressChange and
// NotifyIpInterfaceChange on Windows.
#ifndef KIRO_PLATFORM_ADDRESS_WATCH_H_
#define KIRO_PLATFORM_ADDRESS_WATCH_H_

#include <functional>
#include <memory>

#include "base/result.h"

namespace kiro::platform {

class AddressWatch {
 public:
  // Stops the watch: once the destructor returns, `changed` runs no more.
  virtual ~AddressWatch() = default;

  // Calls `changed` on a thread of the watch after each change of an
  // address or a link (a burst of changes may come as one call). An error
  // when the system gives no notice; the caller then has to ask again from
  // time to time.
  static Result<std::unique_ptr<AddressWatch>> Start(std::function<void()> changed);
};

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_ADDRESS_WATCH_H_
