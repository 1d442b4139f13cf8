// For tests against the system's service manager (Wine's services.exe in CI):
// services under names of the test run's own, so that no other service is
// touched, and their states read back. The service side of these tests is
// WindowsServiceChild.RunsUntilStopped (platform/service_win_test.cc): the
// test binary started by the service manager with that test alone and a log
// path as its last argument. Windows only.
#ifndef KIRO_TESTING_WIN32_SERVICE_H_
#define KIRO_TESTING_WIN32_SERVICE_H_

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/service.h"
#include "platform/win32_text.h"

namespace kiro::testing {

// The gtest filter that runs the service side of these tests.
inline constexpr char kServiceChildFilter[] = "--gtest_filter=WindowsServiceChild.RunsUntilStopped";

class ServiceHandle {
 public:
  explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  ~ServiceHandle() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  SC_HANDLE get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

// A name of this test run's own.
inline std::string TestServiceName() {
  return "kiro-test-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount64() % 100000);
}

inline platform::ServiceDefinition Definition(const std::string& name,
                                              const std::string& command_line,
                                              std::vector<std::string> environment) {
  return platform::ServiceDefinition{.name = name,
                                     .display_name = name + " display",
                                     .description = "kiro test service",
                                     .command_line = command_line,
                                     .environment = std::move(environment),
                                     .restart_delay_ms = 45'000};
}

// The service side's command line: the test binary at `tests`, logging to
// `log`.
inline std::string ServiceChildCommandLine(const std::string& tests, const std::string& log) {
  return "\"" + tests + "\" " + kServiceChildFilter + " \"" + log + "\"";
}

// Null (with the system's error as last error) when there is no such service.
inline SC_HANDLE OpenTestService(const std::string& name, DWORD access) {
  const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.get() == nullptr) return nullptr;
  return OpenServiceW(manager.get(), platform::Utf8ToWide(name).c_str(), access);
}

// Polls the service's status until `done` holds, 30 s at most.
template <typename Done>
SERVICE_STATUS WaitForStatus(SC_HANDLE service, Done done) {
  SERVICE_STATUS status{};
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (QueryServiceStatus(service, &status) && !done(status) &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return status;
}

}  // namespace kiro::testing

#endif  // KIRO_TESTING_WIN32_SERVICE_H_
