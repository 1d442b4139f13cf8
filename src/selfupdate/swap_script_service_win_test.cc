// The self-updater's scripts under the system's service manager (Wine's
// services.exe in CI): once the swap has put the new build in place, or the
// rollback the previous one, the script starts the service again.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/result.h"
#include "platform/process.h"
#include "platform/service.h"
#include "platform/system.h"
#include "selfupdate/swap_script.h"
#include "testing/testing_dir.h"
#include "testing/win32_service.h"

namespace kiro::selfupdate {
namespace {

using testing::OpenTestService;
using testing::ServiceHandle;
using testing::TestingDir;
using testing::WaitForStatus;

// A process id that no process has (Windows' ids are multiples of four).
constexpr int64_t kGonePid = 0x7ffffff1;

TEST(WindowsService, TheServiceSwapScriptStartsTheServiceAgain) {
  TestingDir dir;
  const std::string name = testing::TestServiceName();
  const Result<std::string> tests = platform::ExecutablePath();
  ASSERT_TRUE(tests.ok());
  ASSERT_TRUE(
      platform::InstallService(
          testing::Definition(
              name, testing::ServiceChildCommandLine(tests.value(), dir / "service.log"), {}))
          .ok());
  dir.Write("kiro.exe", "running build");
  dir.Write("down.tmp", "verified download");
  dir.Write("kiroagt-update.bat", RenderWindowsServiceSwapScript("kiro.exe", kGonePid, name));
  {
    const ServiceHandle service(
        OpenTestService(name, SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS));
    ASSERT_NE(service.get(), nullptr);
    const Result<int64_t> script =
        platform::StartScriptDetached(dir / "kiroagt-update.bat", dir.path(), nullptr);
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
  EXPECT_TRUE(platform::UninstallService(name, 20'000).ok());
}

TEST(WindowsService, TheRollbackScriptPutsTheBackupBackAndStartsTheServiceAgain) {
  TestingDir dir;
  const std::string name = testing::TestServiceName();
  const Result<std::string> tests = platform::ExecutablePath();
  ASSERT_TRUE(tests.ok());
  ASSERT_TRUE(
      platform::InstallService(
          testing::Definition(
              name, testing::ServiceChildCommandLine(tests.value(), dir / "service.log"), {}))
          .ok());
  dir.Write("kiro.exe", "bad build");
  dir.Write("kiro.exe.old", "previous build");
  dir.Write("kiroagt-rollback.bat",
            RenderWindowsRollbackScript("kiro.exe", kGonePid, {.service_name = name}));
  {
    const ServiceHandle service(
        OpenTestService(name, SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS));
    ASSERT_NE(service.get(), nullptr);
    const Result<int64_t> script =
        platform::StartScriptDetached(dir / "kiroagt-rollback.bat", dir.path(), nullptr);
    ASSERT_TRUE(script.ok()) << script.error().Text();
    SERVICE_STATUS status = WaitForStatus(
        service.get(), [](const SERVICE_STATUS& s) { return s.dwCurrentState == SERVICE_RUNNING; });
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(dir.Read("kiro.exe"), "previous build");
    EXPECT_FALSE(dir.Exists("kiro.exe.old"));
    if (status.dwCurrentState == SERVICE_RUNNING) {
      EXPECT_TRUE(ControlService(service.get(), SERVICE_CONTROL_STOP, &status));
      WaitForStatus(service.get(),
                    [](const SERVICE_STATUS& s) { return s.dwCurrentState == SERVICE_STOPPED; });
    }
  }
  EXPECT_TRUE(platform::UninstallService(name, 20'000).ok());
}

}  // namespace
}  // namespace kiro::selfupdate
