// -service install and -service uninstall: kiro registered with the Windows
// service manager, or removed from it (agent/service_command.h says what is
// registered).
#ifndef KIRO_AGENT_SERVICE_SETUP_H_
#define KIRO_AGENT_SERVICE_SETUP_H_

#include <cstdint>

#include "agent/service_command.h"
#include "base/line_sink.h"

namespace kiro {

// How long -service uninstall waits for the running service to stop.
inline constexpr int64_t kServiceStopWaitMs = 30'000;

// Carries out an install or uninstall `command`: one plain line on `out`
// when it is done, or the error (with the system's text) on `err`. Gives
// the exit status: 0, or 1 on failure.
int RunServiceSetup(const ServiceCommand& command, LineSink& out, LineSink& err);

}  // namespace kiro

#endif  // KIRO_AGENT_SERVICE_SETUP_H_
