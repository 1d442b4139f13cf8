// Starting the self-updater's script and ending the process, on Win32.
#include <windows.h>

#include <stdlib.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/win32_handle.h"
#include "platform/win32_service_state.h"
#include "platform/win32_spawn.h"
#include "platform/win32_text.h"

namespace kiro::platform {
namespace {

Error StartError(const std::string& script_path, const std::string& dir, DWORD code) {
  return Error::Plain("start cmd.exe /c " + script_path + " in " + dir + ": " +
                      SystemErrorText(code));
}

}  // namespace

Result<int64_t> StartScriptDetached(const std::string& script_path, const std::string& dir,
                                    const FileLock* hand_over) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const ScopedHandle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         &inheritable, OPEN_EXISTING, 0, nullptr));
  const ScopedHandle null_out(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!null_in.valid() || !null_out.valid()) {
    return StartError(script_path, dir, GetLastError());
  }
  std::vector<HANDLE> inherited = {null_in.get(), null_out.get()};
  if (hand_over != nullptr) {
    // The lock's handle becomes inheritable only for this start; the list
    // below keeps it from any other child.
    const auto lock = reinterpret_cast<HANDLE>(hand_over->native());
    if (!SetHandleInformation(lock, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      return StartError(script_path, dir, GetLastError());
    }
    inherited.push_back(lock);
  }
  const InheritList inherit(std::move(inherited));
  if (inherit.get() == nullptr) return StartError(script_path, dir, GetLastError());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_in.get();
  startup.StartupInfo.hStdOutput = null_out.get();
  startup.StartupInfo.hStdError = null_out.get();
  startup.lpAttributeList = inherit.get();

  // "/s" with the path in an extra pair of quotes: cmd.exe then drops exactly
  // the outer pair, whatever the path holds. Without it, a path with a
  // parenthesis or an ampersand ("C:\Program Files (x86)\...") loses its
  // quotes and is cut at the first blank.
  const std::wstring app = SystemCmdPath();
  std::wstring command = L"cmd.exe /s /c \"\"" + Utf8ToWide(script_path) + L"\"\"";
  const std::wstring wdir = Utf8ToWide(dir);
  // Its own process group and no console: a Ctrl+C or a closed console
  // window meant for the agent does not reach the script while it swaps the
  // files. Out of the agent's job where the job allows it, so a supervisor
  // that ends the job with the agent leaves the script running.
  const DWORD flags = CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT |
                      EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION info{};
  BOOL started = CreateProcessW(app.c_str(), command.data(), nullptr, nullptr, TRUE,
                                flags | CREATE_BREAKAWAY_FROM_JOB, nullptr, wdir.c_str(),
                                &startup.StartupInfo, &info);
  if (!started && GetLastError() == ERROR_ACCESS_DENIED) {
    started = CreateProcessW(app.c_str(), command.data(), nullptr, nullptr, TRUE, flags, nullptr,
                             wdir.c_str(), &startup.StartupInfo, &info);
  }
  if (!started) return StartError(script_path, dir, GetLastError());
  const ScopedHandle process(info.hProcess);
  const ScopedHandle thread(info.hThread);
  return static_cast<int64_t>(info.dwProcessId);
}

int64_t CurrentProcessId() { return static_cast<int64_t>(GetCurrentProcessId()); }

void ExitProcess(int status) {
  // The lines still queued for the standard streams go out first, within a
  // bound; then anything a library left in the C runtime's buffers. No
  // destructors run: other threads keep going until the process is gone, and
  // must not see their objects torn down. Run as a service, the service
  // manager hears of the end last, once the log is written.
  FlushStandardStreams();
  (void)std::fflush(nullptr);
  ReportServiceExit(status);
  _exit(status);
}

}  // namespace kiro::platform
