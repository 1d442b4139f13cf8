// The system's service manager: registering kiro as a service, removing it,
// and running as one. Windows only; elsewhere every call fails (Linux runs
// kiro under systemd, whose units need nothing from the program).
#ifndef KIRO_PLATFORM_SERVICE_H_
#define KIRO_PLATFORM_SERVICE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"

namespace kiro::platform {

struct ServiceDefinition {
  std::string name;
  std::string display_name;
  std::string description;
  std::string command_line;  // the program's path in quotes, then its arguments
  // The service's own environment, "NAME=value" each (the Environment value
  // of its registry key).
  std::vector<std::string> environment;
  // Restarted this long after every failure: a crash, or a stop reported
  // with a non-zero exit code. The count of failures is forgotten after a
  // day without one.
  int64_t restart_delay_ms = 30'000;
};

// Registers an own-process service started automatically at boot, running
// as LocalSystem. Nothing is left registered when any step fails.
Error InstallService(const ServiceDefinition& definition);

// Stops the service if it runs, waiting at most `stop_wait_ms` for it to
// stop, and removes it. A service that has not stopped by then is removed
// once it stops, and the error says so.
Error UninstallService(const std::string& name, int64_t stop_wait_ms);

// Run by the service manager: sends this process's standard output and
// error to `log_path` (appended; a file larger than 16 MiB at start is kept
// as "<log_path>.old" and a new one begun), connects to the service manager
// and runs `body` as the service `name`, reporting it started, then running.
// The stop and shutdown controls become stop requests (platform/
// stop_request.h). When the process ends (ExitProcess, or `body` returning
// its status) the service is reported stopped: status 0 as a clean stop, any
// other as a failure, which the service manager answers with its failure
// actions. Gives `body`'s status, or an error when the process was not
// started by the service manager.
Result<int> RunAsService(const std::string& name, const std::string& log_path,
                         const std::function<int()>& body);

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_SERVICE_H_
