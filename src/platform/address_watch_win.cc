#include <winsock2.h>
// winsock2.h first, then ws2ipdef.h: the IP helper's notification API
// (netioapi.h, through iphlpapi.h) is declared only after both.
#include <ws2ipdef.h>
// Last:
#include <iphlpapi.h>

#include <string>
#include <utility>

#include "platform/address_watch.h"
#include "platform/win32_text.h"

namespace kiro::platform {
namespace {

class IpHelperWatch : public AddressWatch {
 public:
  explicit IpHelperWatch(std::function<void()> changed) : changed_(std::move(changed)) {}

  // CancelMibChangeNotify2 waits for a callback that runs to return.
  ~IpHelperWatch() override {
    if (addresses_ != nullptr) CancelMibChangeNotify2(addresses_);
    if (interfaces_ != nullptr) CancelMibChangeNotify2(interfaces_);
  }

  Error Start() {
    DWORD status = NotifyUnicastIpAddressChange(AF_UNSPEC, &OnAddress, this, FALSE, &addresses_);
    if (status != NO_ERROR) {
      addresses_ = nullptr;
      return Error::Plain("NotifyUnicastIpAddressChange: " + SystemErrorText(status));
    }
    status = NotifyIpInterfaceChange(AF_UNSPEC, &OnInterface, this, FALSE, &interfaces_);
    if (status != NO_ERROR) {
      interfaces_ = nullptr;
      return Error::Plain("NotifyIpInterfaceChange: " + SystemErrorText(status));
    }
    return Error();
  }

 private:
  static void WINAPI OnAddress(void* context, MIB_UNICASTIPADDRESS_ROW* /*row*/,
                               MIB_NOTIFICATION_TYPE /*type*/) {
    static_cast<IpHelperWatch*>(context)->changed_();
  }
  static void WINAPI OnInterface(void* context, MIB_IPINTERFACE_ROW* /*row*/,
                                 MIB_NOTIFICATION_TYPE /*type*/) {
    static_cast<IpHelperWatch*>(context)->changed_();
  }

  const std::function<void()> changed_;
  HANDLE addresses_ = nullptr;
  HANDLE interfaces_ = nullptr;
};

}  // namespace

Result<std::unique_ptr<AddressWatch>> AddressWatch::Start(std::function<void()> changed) {
  auto watch = std::make_unique<IpHelperWatch>(std::move(changed));
  if (Error err = watch->Start()) return err;
  return std::unique_ptr<AddressWatch>(std::move(watch));
}

}  // namespace kiro::platform
