// The service control manager, on Win32.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <utility>

#include "base/mutex.h"
#include "platform/console.h"
#include "platform/service.h"
#include "platform/win32_service_state.h"
#include "platform/win32_text.h"

namespace kiro::platform {
namespace {

// The service manager's wait hints: how long the start and the stop may
// take before it thinks the service hung. The stop ends the process within
// about a second, its log written out within two.
constexpr DWORD kStartWaitHintMs = 10'000;
constexpr DWORD kStopWaitHintMs = 5'000;
constexpr uint64_t kLogKeepBytes = uint64_t{16} << 20;
constexpr DWORD kFailureResetSeconds = 24 * 60 * 60;

class ScopedServiceHandle {
 public:
  explicit ScopedServiceHandle(SC_HANDLE handle) : handle_(handle) {}
  ScopedServiceHandle(const ScopedServiceHandle&) = delete;
  ScopedServiceHandle& operator=(const ScopedServiceHandle&) = delete;
  ~ScopedServiceHandle() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  SC_HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

Error WindowsError(const std::string& what, DWORD code) {
  return Error::Plain(what + ": " + SystemErrorText(code));
}

// The run of this process as a service; created once, never freed, since
// the process may end from any thread.
struct ServiceRun {
  std::wstring name;
  std::function<int()> body;
  std::string log_path;
  int status = 0;
  Mutex mu;
  SERVICE_STATUS_HANDLE handle GUARDED_BY(mu) = nullptr;
  SERVICE_STATUS current GUARDED_BY(mu) = {};
};
std::atomic<ServiceRun*> g_run{nullptr};

void Report(ServiceRun& run, DWORD state, DWORD wait_hint, int exit_status) {
  const MutexLock lock(run.mu);
  SERVICE_STATUS& s = run.current;
  // Stopped is the last word: a later report would revive a dead service.
  if (run.handle == nullptr || s.dwCurrentState == SERVICE_STOPPED) return;
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  s.dwCurrentState = state;
  s.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  s.dwWin32ExitCode = exit_status == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
  s.dwServiceSpecificExitCode = static_cast<DWORD>(exit_status);
  s.dwCheckPoint = pending ? s.dwCheckPoint + 1 : 0;
  s.dwWaitHint = wait_hint;
  SetServiceStatus(run.handle, &s);
}

// Standard output and error to the log file, appended. Nothing has been
// written to them yet: the body prints the banner.
void SendStandardStreamsTo(const std::string& path) {
  const std::wstring wide = Utf8ToWide(path);
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) &&
      ((uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow) > kLogKeepBytes) {
    MoveFileExW(wide.c_str(), (wide + L".old").c_str(), MOVEFILE_REPLACE_EXISTING);
  }
  // Appending writes land whole at the end; readers and a rename by hand
  // are welcome while the service runs.
  const HANDLE file = CreateFileW(wide.c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  SetStdHandle(STD_OUTPUT_HANDLE, file);
  SetStdHandle(STD_ERROR_HANDLE, file);
}

DWORD WINAPI OnServiceControl(DWORD control, DWORD /*type*/, LPVOID /*data*/, LPVOID /*context*/) {
  ServiceRun* run = g_run.load();
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      Report(*run, SERVICE_STOP_PENDING, kStopWaitHintMs, 0);
      RequestServiceStop(control == SERVICE_CONTROL_STOP ? "service stop" : "system shutdown");
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD /*argc*/, LPWSTR* /*argv*/) {
  ServiceRun* run = g_run.load();
  const SERVICE_STATUS_HANDLE handle =
      RegisterServiceCtrlHandlerExW(run->name.c_str(), OnServiceControl, nullptr);
  if (handle == nullptr) {
    run->status = 1;
    return;
  }
  {
    const MutexLock lock(run->mu);
    run->handle = handle;
  }
  Report(*run, SERVICE_START_PENDING, kStartWaitHintMs, 0);
  SendStandardStreamsTo(run->log_path);
  Report(*run, SERVICE_RUNNING, 0, 0);
  run->status = run->body();
  FlushStandardStreams();
  Report(*run, SERVICE_STOPPED, 0, run->status);
}

Error Configure(SC_HANDLE service, const ServiceDefinition& definition) {
  std::wstring description = Utf8ToWide(definition.description);
  SERVICE_DESCRIPTIONW text{description.data()};
  if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &text)) {
    return WindowsError("set its description", GetLastError());
  }
  const DWORD delay = static_cast<DWORD>(definition.restart_delay_ms);
  SC_ACTION actions[] = {
      {SC_ACTION_RESTART, delay}, {SC_ACTION_RESTART, delay}, {SC_ACTION_RESTART, delay}};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = kFailureResetSeconds;
  failure.cActions = sizeof actions / sizeof actions[0];
  failure.lpsaActions = actions;
  if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) {
    return WindowsError("set its restart on failure", GetLastError());
  }
  // A stop reported with a non-zero exit code is a failure too, not only a
  // crash. A service manager that lacks this setting (Wine's) restarts after
  // crashes only.
  SERVICE_FAILURE_ACTIONS_FLAG on_non_crash{TRUE};
  if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &on_non_crash) &&
      GetLastError() != ERROR_INVALID_LEVEL) {
    return WindowsError("set its restart on a failed stop", GetLastError());
  }

  std::wstring block;
  for (const std::string& entry : definition.environment) {
    block += Utf8ToWide(entry);
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  const std::wstring key_path =
      L"SYSTEM\\CurrentControlSet\\Services\\" + Utf8ToWide(definition.name);
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, KEY_SET_VALUE, &key);
  if (status == ERROR_SUCCESS) {
    status = RegSetValueExW(key, L"Environment", 0, REG_MULTI_SZ,
                            reinterpret_cast<const BYTE*>(block.data()),
                            static_cast<DWORD>(block.size() * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  if (status != ERROR_SUCCESS) {
    return WindowsError("set its environment", static_cast<DWORD>(status));
  }
  return Error();
}

}  // namespace

Error InstallService(const ServiceDefinition& definition) {
  const std::string what = "install service " + definition.name;
  const ScopedServiceHandle manager(
      OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE));
  if (!manager.valid()) return WindowsError(what, GetLastError());
  const std::wstring name = Utf8ToWide(definition.name);
  const std::wstring display_name = Utf8ToWide(definition.display_name);
  const std::wstring command_line = Utf8ToWide(definition.command_line);
  const ScopedServiceHandle service(
      CreateServiceW(manager.get(), name.c_str(), display_name.c_str(),
                     SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_QUERY_STATUS | DELETE,
                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                     command_line.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
  if (!service.valid()) return WindowsError(what, GetLastError());
  if (Error err = Configure(service.get(), definition); !err.ok()) {
    DeleteService(service.get());
    return Error::Plain(what + ": " + err.Text());
  }
  return Error();
}

Error UninstallService(const std::string& name, int64_t stop_wait_ms) {
  const std::string what = "remove service " + name;
  const ScopedServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager.valid()) return WindowsError(what, GetLastError());
  const ScopedServiceHandle service(OpenServiceW(manager.get(), Utf8ToWide(name).c_str(),
                                                 SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!service.valid()) return WindowsError(what, GetLastError());

  // A stop refused because the service is starting or already stopping
  // still ends in a stop: wait for it the same.
  SERVICE_STATUS status{};
  ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(stop_wait_ms);
  bool stopped = false;
  while (QueryServiceStatus(service.get(), &status)) {
    stopped = status.dwCurrentState == SERVICE_STOPPED;
    if (stopped || GetTickCount64() >= deadline) break;
    Sleep(100);
  }
  if (!DeleteService(service.get())) return WindowsError(what, GetLastError());
  if (!stopped) {
    return Error::Plain(what + ": it did not stop within " + std::to_string(stop_wait_ms / 1000) +
                        " s; it is removed once it stops");
  }
  return Error();
}

Result<int> RunAsService(const std::string& name, const std::string& log_path,
                         const std::function<int()>& body) {
  auto* run = new ServiceRun;
  run->name = Utf8ToWide(name);
  run->body = body;
  run->log_path = log_path;
  g_run.store(run);
  SERVICE_TABLE_ENTRYW table[] = {{run->name.data(), ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    const DWORD code = GetLastError();
    g_run.store(nullptr);
    return WindowsError("-service run is for the service manager", code);
  }
  return run->status;
}

void ReportServiceExit(int status) {
  if (ServiceRun* run = g_run.load(); run != nullptr) Report(*run, SERVICE_STOPPED, 0, status);
}

}  // namespace kiro::platform
