// What the stop and exit paths of the Windows platform files need from the
// service code (service_win.cc). Windows-only; included by *_win.cc files.
#ifndef KIRO_PLATFORM_WIN32_SERVICE_STATE_H_
#define KIRO_PLATFORM_WIN32_SERVICE_STATE_H_

namespace kiro::platform {

// When the process runs as a service: reports it stopped, a clean stop for
// status 0 and a failure for any other. Otherwise nothing. Call right before
// the process ends.
void ReportServiceExit(int status);

// A stop control of the service manager, named as the stop's log line
// shows it: handled like a console's Ctrl-C (stop_request.h), on a thread of
// its own so that the service's control handler returns at once.
void RequestServiceStop(const char* name);

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_WIN32_SERVICE_STATE_H_
