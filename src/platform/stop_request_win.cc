#include <windows.h>

#include <atomic>
#include <utility>

#include "platform/stop_request.h"

namespace kiro::platform {
namespace {

std::atomic<int> g_requests{0};
std::function<void(const std::string& name)>* g_on_stop = nullptr;  // set once, never freed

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

// Windows calls the handler on a thread of its own; on_stop ends the process
// there, before the system's own bound for a closing console runs out.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (g_requests.fetch_add(1) > 0) TerminateProcess(GetCurrentProcess(), 0);
  (*g_on_stop)(EventName(event));
  return TRUE;
}

}  // namespace

void WatchStopRequests(std::function<void(const std::string& name)> on_stop) {
  g_on_stop = new std::function<void(const std::string& name)>(std::move(on_stop));
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

}  // namespace kiro::platform
