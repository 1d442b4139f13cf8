#include <windows.h>

#include <atomic>
#include <thread>
#include <utility>

#include "platform/process.h"
#include "platform/stop_request.h"
#include "platform/win32_service_state.h"

namespace kiro::platform {
namespace {

using OnStop = std::function<void(const std::string& name)>;

std::atomic<int> g_requests{0};
std::atomic<OnStop*> g_on_stop{nullptr};  // set once, never freed

const char* EventName(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return "Ctrl-C";
    case CTRL_BREAK_EVENT:
      return "Ctrl-Break";
    case CTRL_CLOSE_EVENT:
      return "console closed";
    case CTRL_LOGOFF_EVENT:
      return "log-off";
    default:
      return "shutdown";
  }
}

// True when this process runs in session 0, apart from every log-on: a
// service, or a scheduled task that runs whether a user is logged on or not.
// Such a process is told of every user's log-off and outlives it.
bool InServicesSession() {
  DWORD session = 0;
  return ProcessIdToSessionId(GetCurrentProcessId(), &session) && session == 0;
}

// The first request runs on_stop on the calling thread, which on_stop is
// expected to end with the process; a later one ends the process at once.
// Before anything watches, there is nothing to clean up: the process ends.
void Request(const char* name) {
  if (g_requests.fetch_add(1) > 0) {
    ReportServiceExit(0);
    TerminateProcess(GetCurrentProcess(), 0);
  }
  OnStop* on_stop = g_on_stop.load();
  if (on_stop == nullptr) platform::ExitProcess(0);
  (*on_stop)(name);
}

// Windows calls the handler on a thread of its own; on_stop ends the process
// there, before the system's own bound for a closing console runs out.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event == CTRL_LOGOFF_EVENT && InServicesSession()) return TRUE;
  Request(EventName(event));
  return TRUE;
}

}  // namespace

void WatchStopRequests(OnStop on_stop) {
  g_on_stop.store(new OnStop(std::move(on_stop)));
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void RequestServiceStop(const char* name) {
  std::thread([name] { Request(name); }).detach();
}

}  // namespace kiro::platform
