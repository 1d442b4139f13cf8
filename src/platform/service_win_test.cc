// The service manager wrapper against the system's service manager (Wine's
// services.exe in CI): registration read back, the stop control, and kiro.exe
// itself started as a service, reporting its states and stopping cleanly.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/service.h"
#include "platform/stop_request.h"
#include "platform/system.h"
#include "platform/win32_text.h"
#include "selfupdate/swap_script.h"
#include "selfupdate/win_path.h"
#include "testing/testing_dir.h"

namespace kiro::platform {
namespace {

using testing::TestingDir;

// A process id that no process has (Windows' ids are multiples of four).
constexpr int64_t kGonePid = 0x7ffffff1;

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

// A name of this test run's own, so that no other service is touched.
std::string TestServiceName() {
  return "kiro-test-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(GetTickCount64() % 100000);
}

ServiceDefinition Definition(const std::string& name, const std::string& command_line,
                             std::vector<std::string> environment) {
  return ServiceDefinition{.name = name,
                           .display_name = name + " display",
                           .description = "kiro test service",
                           .command_line = command_line,
                           .environment = std::move(environment),
                           .restart_delay_ms = 45'000};
}

SC_HANDLE OpenTestService(const std::string& name, DWORD access) {
  const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.get() == nullptr) return nullptr;
  return OpenServiceW(manager.get(), Utf8ToWide(name).c_str(), access);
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

TEST(WindowsService, InstallRegistersWhatWasAskedAndUninstallRemovesIt) {
  const std::string name = TestServiceName();
  const std::string command_line = "\"C:\\Program Files\\kiro\\kiro.exe\" -service run -nid web1";
  ASSERT_TRUE(InstallService(Definition(name, command_line,
                                        {"KIRO_CREDENTIALS_FILE=C:\\kiro\\kiro-credentials.txt",
                                         "KIRO_API_ENDPOINT=127.0.0.1:1"}))
                  .ok());
  {
    const ServiceHandle service(OpenTestService(name, SERVICE_QUERY_CONFIG));
    ASSERT_NE(service.get(), nullptr);
    std::vector<BYTE> buffer(8192);
    DWORD needed = 0;
    ASSERT_TRUE(QueryServiceConfigW(service.get(),
                                    reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()),
                                    static_cast<DWORD>(buffer.size()), &needed));
    const auto* config = reinterpret_cast<const QUERY_SERVICE_CONFIGW*>(buffer.data());
    EXPECT_EQ(config->dwServiceType, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(config->dwStartType, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(WideToUtf8(config->lpBinaryPathName), command_line);
    EXPECT_EQ(WideToUtf8(config->lpDisplayName), name + " display");

    // Wine's service manager keeps no failure actions to read back.
    if (QueryServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(),
                             static_cast<DWORD>(buffer.size()), &needed)) {
      const auto* failure = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(buffer.data());
      EXPECT_EQ(failure->dwResetPeriod, 86400u);
      ASSERT_EQ(failure->cActions, 3u);
      for (DWORD i = 0; i < failure->cActions; ++i) {
        EXPECT_EQ(failure->lpsaActions[i].Type, SC_ACTION_RESTART);
        EXPECT_EQ(failure->lpsaActions[i].Delay, 45'000u);
      }
    } else {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_LEVEL));
    }
  }
  // The environment, as the service manager hands it to the service.
  const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\" + Utf8ToWide(name);
  std::vector<wchar_t> value(4096);
  DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  DWORD type = 0;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Environment", RRF_RT_REG_MULTI_SZ,
                         &type, value.data(), &bytes),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
  const std::wstring want = std::wstring(L"KIRO_CREDENTIALS_FILE=C:\\kiro\\kiro-credentials.txt") +
                            L'\0' + L"KIRO_API_ENDPOINT=127.0.0.1:1" + L'\0' + L'\0';
  EXPECT_EQ(std::wstring(value.data(), bytes / sizeof(wchar_t)), want);

  // A second install of the same name fails and leaves the first alone.
  const Error again = InstallService(Definition(name, "\"C:\\other.exe\"", {}));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.Text().rfind("install service " + name + ": ", 0), 0u) << again.Text();

  ASSERT_TRUE(UninstallService(name, 10'000).ok());
  EXPECT_EQ(OpenTestService(name, SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  const Error gone = UninstallService(name, 10'000);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.Text().rfind("remove service " + name + ": ", 0), 0u) << gone.Text();
}

// kiro.exe, copied beside its log into a folder of its own, run by the
// service manager with the given flags and environment.
class KiroService {
 public:
  KiroService(const std::vector<std::string>& flags, std::vector<std::string> environment)
      : name_(TestServiceName()) {
    const Result<std::string> tests = ExecutablePath();
    EXPECT_TRUE(tests.ok());
    const std::string built = selfupdate::JoinPath(
        selfupdate::PathStyle::kWindows,
        selfupdate::DirName(selfupdate::PathStyle::kWindows, tests.value()), "kiro.exe");
    exe_ = dir_ / "kiro.exe";
    std::filesystem::copy_file(std::filesystem::u8path(built), std::filesystem::u8path(exe_));
    std::string command_line = "\"" + exe_ + "\" -service run";
    for (const std::string& flag : flags) command_line += " " + flag;
    installed_ = InstallService(Definition(name_, command_line, std::move(environment))).ok();
    EXPECT_TRUE(installed_);
  }
  KiroService(const KiroService&) = delete;
  KiroService& operator=(const KiroService&) = delete;
  ~KiroService() {
    if (installed_) {
      EXPECT_TRUE(UninstallService(name_, 20'000).ok());
    }
  }

  const std::string& name() const { return name_; }
  const TestingDir& dir() const { return dir_; }
  std::string Log() const { return dir_.Read("kiro.log"); }

 private:
  TestingDir dir_;
  std::string name_;
  std::string exe_;
  bool installed_ = false;
};

// The service side of the next test: this test binary, started by the
// service manager with this test alone and the log's path as the last
// argument; the process ends on the stop control.
TEST(WindowsServiceChild, RunsUntilStopped) {
  const std::vector<std::string> args = Arguments(0, nullptr);
  const Result<int> ran = RunAsService("kiro-test", args.back(), [] {
    WatchStopRequests([](const std::string& name) {
      StandardError().Write("Stop: " + name + "\n");
      ExitProcess(0);
    });
    StandardError().Write("running\n");
    Sleep(INFINITE);
    return 1;
  });
  // Run any other way, there is no service manager to connect to.
  ASSERT_FALSE(ran.ok());
  EXPECT_EQ(ran.error().Text().rfind("-service run is for the service manager: ", 0), 0u)
      << ran.error().Text();
  GTEST_SKIP() << "run by WindowsService.StopControlIsACleanStop";
}

// The service states as the service manager sees them: start pending, then
// running with the stop and shutdown controls taken; the stop control
// becomes a stop request, and the end of the process a clean stop.
TEST(WindowsService, StopControlIsACleanStop) {
  TestingDir dir;
  const std::string name = TestServiceName();
  const Result<std::string> tests = ExecutablePath();
  ASSERT_TRUE(tests.ok());
  const std::string log = dir / "service.log";
  ASSERT_TRUE(
      InstallService(Definition(name,
                                "\"" + tests.value() +
                                    "\" --gtest_filter=WindowsServiceChild.RunsUntilStopped "
                                    "\"" +
                                    log + "\"",
                                {}))
          .ok());
  {
    const ServiceHandle service(
        OpenTestService(name, SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS));
    ASSERT_NE(service.get(), nullptr);
    ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
    SERVICE_STATUS status = WaitForStatus(
        service.get(), [](const SERVICE_STATUS& s) { return s.dwCurrentState == SERVICE_RUNNING; });
    ASSERT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(status.dwControlsAccepted,
              static_cast<DWORD>(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN));
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (dir.Read("service.log").find("running\n") == std::string::npos &&
           std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) << GetLastError();
    status = WaitForStatus(
        service.get(), [](const SERVICE_STATUS& s) { return s.dwCurrentState == SERVICE_STOPPED; });
    ASSERT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
    EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));
    EXPECT_NE(dir.Read("service.log").find("running\nStop: service stop\n"), std::string::npos)
        << dir.Read("service.log");
  }
  EXPECT_TRUE(UninstallService(name, 20'000).ok());
}

// The self-updater's script under the service: once it has put the new
// build in place it starts the service again.
TEST(WindowsService, TheServiceSwapScriptStartsTheServiceAgain) {
  TestingDir dir;
  const std::string name = TestServiceName();
  const Result<std::string> tests = ExecutablePath();
  ASSERT_TRUE(tests.ok());
  ASSERT_TRUE(
      InstallService(Definition(name,
                                "\"" + tests.value() +
                                    "\" --gtest_filter=WindowsServiceChild.RunsUntilStopped "
                                    "\"" +
                                    (dir / "service.log") + "\"",
                                {}))
          .ok());
  dir.Write("kiro.exe", "running build");
  dir.Write("down.tmp", "verified download");
  dir.Write("kiroagt-update.bat",
            selfupdate::RenderWindowsServiceSwapScript("kiro.exe", kGonePid, name));
  {
    const ServiceHandle service(
        OpenTestService(name, SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS));
    ASSERT_NE(service.get(), nullptr);
    const Result<int64_t> script =
        StartScriptDetached(dir / "kiroagt-update.bat", dir.path(), nullptr);
    ASSERT_TRUE(script.ok()) << script.error().Text();
    SERVICE_STATUS status = WaitForStatus(
        service.get(), [](const SERVICE_STATUS& s) { return s.dwCurrentState == SERVICE_RUNNING; });
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(dir.Read("kiro.exe"), "verified download");
    EXPECT_EQ(dir.Read("kiro.exe.old"), "running build");
    if (status.dwCurrentState == SERVICE_RUNNING) {
      EXPECT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
      WaitForStatus(service.get(),
                    [](const SERVICE_STATUS& s) { return s.dwCurrentState == SERVICE_STOPPED; });
    }
  }
  EXPECT_TRUE(UninstallService(name, 20'000).ok());
}

// An agent that cannot start (no access key pair) reports a failed stop,
// its exit status as the service's own exit code, and says why in its log.
TEST(WindowsService, KiroWithoutAKeyPairStopsAsAFailure) {
  KiroService kiro({"-nid", "web1"}, {"KIRO_CREDENTIALS_FILE=C:\\no\\such\\kiro-credentials.txt"});
  const ServiceHandle service(OpenTestService(kiro.name(), SERVICE_START | SERVICE_QUERY_STATUS));
  ASSERT_NE(service.get(), nullptr);
  ASSERT_TRUE(StartServiceW(service.get(), 0, nullptr)) << GetLastError();
  const SERVICE_STATUS status = WaitForStatus(
      service.get(), [](const SERVICE_STATUS& s) { return s.dwCurrentState == SERVICE_STOPPED; });
  ASSERT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
  EXPECT_EQ(status.dwServiceSpecificExitCode, 1u);
  // The banner, then the line that says why: the file cannot be read (Wine's
  // service manager leaves the service's own environment out: then no file
  // is named at all).
  EXPECT_NE(kiro.Log().find("\nkiro: "), std::string::npos) << kiro.Log();
}

}  // namespace
}  // namespace kiro::platform
