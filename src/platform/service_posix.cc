// Services are Windows's: on POSIX systems kiro runs under the system's own
// service manager (systemd), which needs nothing from the program.
#include "platform/service.h"

namespace kiro::platform {
namespace {

Error NotHere() { return Error::Plain("services of the service manager are Windows only"); }

}  // namespace

Error InstallService(const ServiceDefinition& /*definition*/) { return NotHere(); }

Error UninstallService(const std::string& /*name*/, int64_t /*stop_wait_ms*/) { return NotHere(); }

Result<int> RunAsService(const std::string& /*name*/, const std::string& /*log_path*/,
                         const std::function<int()>& /*body*/) {
  return NotHere();
}

}  // namespace kiro::platform
