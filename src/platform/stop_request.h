// Requests from outside to stop the process: SIGTERM, SIGINT and SIGHUP on POSIX;
// Ctrl-C, Ctrl-Break, closing the console, logging off and shutting down on
// Windows, and there the service manager's stop and shutdown controls when
// run as a service (platform/service.h). A log-off is no request to a
// process in session 0 (a service, or a task that runs whether a user is
// logged on or not), which outlives every user's log-off.
#ifndef KIRO_PLATFORM_STOP_REQUEST_H_
#define KIRO_PLATFORM_STOP_REQUEST_H_

#include <functional>
#include <string>

namespace kiro::platform {

// Watches for stop requests from now on; call it once. On the first request
// `on_stop` is called, once, on a thread of its own, with the request's name
// ("SIGTERM", "Ctrl-C"...); it is expected to end the process. A second
// request ends the process at once with status 0, whatever `on_stop` is doing.
void WatchStopRequests(std::function<void(const std::string& name)> on_stop);

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_STOP_REQUEST_H_
