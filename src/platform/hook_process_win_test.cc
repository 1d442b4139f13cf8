// Hooks run for real on Windows (Wine's cmd.exe in CI): batch files run by
// cmd.exe, and the batch paths refused rather than run.
#include <windows.h>

#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "base/text.h"
#include "platform/hook_process.h"
#include "platform/system.h"
#include "platform/win32_handle.h"
#include "platform/win32_text.h"
#include "testing/testing_dir.h"

namespace kiro::platform {
namespace {

using std::chrono::steady_clock;
using testing::TestingDir;

HookOutcome RunOk(const HookRequest& request) {
  Result<HookOutcome> got = RunHook(request);
  EXPECT_TRUE(got.ok()) << got.error().Text();
  return got.ok() ? got.value() : HookOutcome{};
}

// The event reaches the batch file in its environment, the secret removed
// under another spelling does not, and its exit code and output come back.
// The folder and file names hold a blank and an "@", which cmd.exe reads
// wrongly unless told to keep the quotes as they are.
TEST(HookProcessWin, BatchFileGetsTheEventAndGivesItsExitCode) {
  TestingDir base;
  const std::string dir = base / "hooks @ home";
  ASSERT_TRUE(CreateDirectoryA(dir.c_str(), nullptr));
  SetEnv("ALIBABA_CLOUD_ACCESS_KEY_SECRET", "parent-secret");
  SetEnv("KIRO_HOOK_TEST_KEPT", "kept");
  HookRequest request;
  request.program = dir + "\\on event.CMD";
  base.Write("hooks @ home\\on event.CMD",
             "@echo off\r\n"
             "echo %KIRO_EVENT%>\"%KIRO_TEST_OUT%\"\r\n"
             "if defined ALIBABA_CLOUD_ACCESS_KEY_SECRET (echo secret:seen) else (echo "
             "secret:absent)\r\n"
             "echo kept:%KIRO_HOOK_TEST_KEPT%\r\n"
             "echo to-error 1>&2\r\n"
             "exit /b 7\r\n");
  request.set = {{"KIRO_EVENT", "updated"}, {"KIRO_TEST_OUT", base / "event.txt"}};
  request.remove = {"alibaba_cloud_access_key_secret"};
  request.timeout_ms = 20000;
  const HookOutcome outcome = RunOk(request);
  UnsetEnv("ALIBABA_CLOUD_ACCESS_KEY_SECRET");
  UnsetEnv("KIRO_HOOK_TEST_KEPT");

  EXPECT_EQ(base.Read("event.txt"), "updated\r\n");
  EXPECT_EQ(outcome.exit_status, 7);
  EXPECT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.output, "secret:absent\r\nkept:kept\r\nto-error \r\n");
  EXPECT_FALSE(outcome.output_cut);
}

// An .exe is started itself, not through cmd.exe.
TEST(HookProcessWin, AnExeRunsDirectly) {
  wchar_t system_dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(system_dir, MAX_PATH);
  ASSERT_GT(n, 0u);
  ASSERT_LT(n, static_cast<UINT>(MAX_PATH));
  HookRequest request;
  request.program = WideToUtf8(system_dir) + "\\hostname.exe";
  request.timeout_ms = 20000;
  const HookOutcome outcome = RunOk(request);
  EXPECT_EQ(outcome.exit_status, 0) << outcome.output;
  EXPECT_FALSE(outcome.timed_out);
  Result<std::string> host = HostName();
  ASSERT_TRUE(host.ok()) << host.error().Text();
  EXPECT_TRUE(EqualsIgnoreAsciiCase(TrimUnicodeSpace(outcome.output), host.value()))
      << outcome.output << " / " << host.value();
}

TEST(HookProcessWin, RefusesBatchPathsThatCmdWouldReadAsSyntax) {
  TestingDir dir;
  // Characters a file name may hold: the file exists and would leave a mark
  // if run. (" | < > cannot be in a Windows file name at all.)
  for (const char c : std::string("%!^&()\"|<>")) {
    const std::string name = std::string("hook") + c + "x.bat";
    if (std::string("\"|<>").find(c) == std::string::npos) {
      dir.Write(name, "@echo ran>\"%~dp0ran.txt\"\r\n");
    }
    HookRequest request;
    request.program = dir / name;
    Result<HookOutcome> got = RunHook(request);
    ASSERT_FALSE(got.ok()) << name;
    EXPECT_NE(got.error().Text().find("cmd.exe"), std::string::npos) << got.error().Text();
    EXPECT_FALSE(dir.Exists("ran.txt")) << name;
  }
}

// The ids of the running ping.exe processes.
std::set<DWORD> PingProcesses() {
  std::set<DWORD> pids;
  const ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot.valid()) {
    ADD_FAILURE() << "CreateToolhelp32Snapshot failed: " << GetLastError();
    return pids;
  }
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
       more = Process32NextW(snapshot.get(), &entry)) {
    if (_wcsicmp(entry.szExeFile, L"ping.exe") == 0) pids.insert(entry.th32ProcessID);
  }
  return pids;
}

// True once no ping.exe runs but those in `before`, 2 s at most.
bool NewPingsEnd(const std::set<DWORD>& before) {
  const auto give_up = steady_clock::now() + std::chrono::seconds(2);
  while (steady_clock::now() < give_up) {
    const std::set<DWORD> now = PingProcesses();
    if (std::includes(before.begin(), before.end(), now.begin(), now.end())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// The batch file waits on a cmd.exe of its own, which waits on ping.exe; at
// the time-out all three are ended, not just the hook's own process.
TEST(HookProcessWin, ATimedOutHookIsEndedWithWhatItStarted) {
  TestingDir dir;
  dir.Write("hook.cmd",
            "@echo off\r\n"
            "cd /d \"%~dp0\"\r\n"
            "echo started\r\n"
            "cmd /c \"echo inner>inner.txt& ping -n 30 127.0.0.1 >nul\"\r\n");
  HookRequest request;
  request.program = dir / "hook.cmd";
  // Short, with room for two cmd.exe to start under Wine.
  request.timeout_ms = 1500;
  const std::set<DWORD> pings_before = PingProcesses();
  const auto start = steady_clock::now();
  const HookOutcome outcome = RunOk(request);
  const auto took = steady_clock::now() - start;
  EXPECT_TRUE(outcome.timed_out);
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_GE(took, std::chrono::milliseconds(1500));
  EXPECT_LT(took, std::chrono::seconds(6));
  EXPECT_EQ(outcome.output, "started\r\n");
  ASSERT_TRUE(dir.Exists("inner.txt")) << "the inner cmd.exe never ran";
  EXPECT_TRUE(NewPingsEnd(pings_before));
}

TEST(HookProcessWin, AMissingProgramIsAnError) {
  TestingDir dir;
  for (const std::string name : {"missing.exe", "missing.cmd"}) {
    HookRequest request;
    request.program = dir / name;
    Result<HookOutcome> got = RunHook(request);
    ASSERT_FALSE(got.ok()) << name;
    EXPECT_NE(got.error().Text().find(request.program), std::string::npos) << got.error().Text();
  }
}

}  // namespace
}  // namespace kiro::platform
