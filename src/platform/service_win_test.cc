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
#include "testing/testing_dir.h"
#include "testing/win32_service.h"

namespace kiro::platform {
namespace {

using testing::TestingDir;

using testing::Definition;
using testing::OpenTestService;
using testing::ServiceHandle;
using testing::TestServiceName;
using testing::WaitForStatus;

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
    const std::filesystem::path built =
        std::filesystem::u8path(tests.value()).parent_path() / "kiro.exe";
    exe_ = dir_ / "kiro.exe";
    std::filesystem::copy_file(built, std::filesystem::u8path(exe_));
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
      InstallService(Definition(name, testing::ServiceChildCommandLine(tests.value(), log), {}))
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
