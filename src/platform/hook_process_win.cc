#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <string_view>

#include "platform/hook_command.h"
#include "platform/hook_environment.h"
#include "platform/hook_output.h"
#include "platform/hook_process.h"
#include "platform/win32_handle.h"
#include "platform/win32_spawn.h"
#include "platform/win32_text.h"

namespace kiro::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How often the pipe is looked at while the hook runs: an anonymous pipe
// cannot be waited on together with the process.
constexpr DWORD kPipeCheckMs = 10;
// How long the end of a process that was terminated is waited for, so that
// its exit code is final.
constexpr DWORD kTerminatedWaitMs = 5000;
constexpr DWORD kReadChunk = 16384;

Error StartError(const std::string& program, DWORD code) {
  return Error::Plain("start hook " + program + ": " + SystemErrorText(code));
}

class EnvironmentStrings {
 public:
  EnvironmentStrings() : strings_(GetEnvironmentStringsW()) {}
  EnvironmentStrings(const EnvironmentStrings&) = delete;
  EnvironmentStrings& operator=(const EnvironmentStrings&) = delete;
  ~EnvironmentStrings() {
    if (strings_ != nullptr) FreeEnvironmentStringsW(strings_);
  }

  // Each "NAME=value" entry, as UTF-8.
  std::vector<std::string> Entries() const {
    std::vector<std::string> entries;
    if (strings_ == nullptr) return entries;
    for (const wchar_t* entry = strings_; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
      entries.push_back(WideToUtf8(entry));
    }
    return entries;
  }

 private:
  LPWCH strings_;
};

std::wstring_view WideName(std::wstring_view entry) { return entry.substr(0, entry.find(L'=', 1)); }

// The block CreateProcessW takes: each entry ended by a NUL and one more NUL
// at the end, sorted by name without regard to case, as Windows keeps its
// own environment.
Result<std::wstring> EnvironmentBlock(const HookRequest& request) {
  Result<std::vector<std::string>> env = HookEnvironment(
      EnvironmentStrings().Entries(), request.set, request.remove, EnvNameCase::kIgnoreCase);
  if (!env.ok()) return env.error();
  std::vector<std::wstring> entries;
  entries.reserve(env.value().size());
  for (const std::string& entry : env.value()) entries.push_back(Utf8ToWide(entry));
  std::stable_sort(
      entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
        const std::wstring_view x = WideName(a);
        const std::wstring_view y = WideName(b);
        return CompareStringOrdinal(x.data(), static_cast<int>(x.size()), y.data(),
                                    static_cast<int>(y.size()), TRUE) == CSTR_LESS_THAN;
      });
  std::wstring block;
  for (const std::wstring& entry : entries) {
    block += entry;
    block.push_back(L'\0');
  }
  // An empty block still needs its two NULs.
  if (entries.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// A job whose processes all end when its last handle closes, so that
// nothing the hook started outlives RunHook (or the agent, should it die).
Result<ScopedHandle> KillOnCloseJob() {
  ScopedHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job.valid()) return Error::Plain(SystemErrorText(GetLastError()));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) {
    return Error::Plain(SystemErrorText(GetLastError()));
  }
  return job;
}

// Reads what the pipe holds now, without blocking. False once every writer
// has closed it (or it failed: nothing more will come from it either way).
bool ReadAvailable(HANDLE pipe, HookOutputKeeper& keeper) {
  char buffer[kReadChunk];
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, std::min(available, kReadChunk), &got, nullptr)) return false;
    keeper.Add(buffer, got);
  }
}

// Reads the hook's output until it ends or its time is up, then ends what
// is left in its job.
HookOutcome Collect(HANDLE process, HANDLE read_end, HANDLE job, const HookRequest& request) {
  HookOutcome outcome;
  HookOutputKeeper keeper(&outcome, request.output_cap);
  const auto deadline = Clock::now() + std::chrono::milliseconds(request.timeout_ms);
  bool open = true;
  for (;;) {
    if (open) open = ReadAvailable(read_end, keeper);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      outcome.timed_out = WaitForSingleObject(process, 0) != WAIT_OBJECT_0;
      break;
    }
    const int64_t slice = std::min<int64_t>(left, open ? kPipeCheckMs : INFINITE - 1);
    if (WaitForSingleObject(process, static_cast<DWORD>(slice)) == WAIT_OBJECT_0) break;
  }
  // What the hook wrote before it ended is in the pipe already.
  if (open && !outcome.timed_out) ReadAvailable(read_end, keeper);
  TerminateJobObject(job, 1);
  WaitForSingleObject(process, kTerminatedWaitMs);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  outcome.exit_status = static_cast<int>(code);
  return outcome;
}

}  // namespace

Result<HookOutcome> RunHook(const HookRequest& request) {
  const std::string& program = request.program;
  Result<HookCommand> command = WindowsHookCommand(program);
  if (!command.ok()) return command.error();
  // cmd.exe itself starts whether or not the batch file is there; a missing
  // one is a failure to start like a missing .exe, not a hook that failed.
  if (command.value().through_cmd &&
      GetFileAttributesW(Utf8ToWide(program).c_str()) == INVALID_FILE_ATTRIBUTES) {
    return StartError(program, GetLastError());
  }
  Result<std::wstring> block = EnvironmentBlock(request);
  if (!block.ok()) return Error::Plain("start hook " + program, block.error());
  Result<ScopedHandle> job = KillOnCloseJob();
  if (!job.ok()) return Error::Plain("start hook " + program + ": job object", job.error());

  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const ScopedHandle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         &inheritable, OPEN_EXISTING, 0, nullptr));
  if (!null_in.valid()) return StartError(program, GetLastError());
  HANDLE read_raw = nullptr;
  HANDLE write_raw = nullptr;
  if (!CreatePipe(&read_raw, &write_raw, &inheritable, 0)) {
    return StartError(program, GetLastError());
  }
  const ScopedHandle read_end(read_raw);
  ScopedHandle write_end(write_raw);
  if (!SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0)) {
    return StartError(program, GetLastError());
  }
  const InheritList inherit({null_in.get(), write_end.get()});
  if (inherit.get() == nullptr) return StartError(program, GetLastError());

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = null_in.get();
  startup.StartupInfo.hStdOutput = write_end.get();
  startup.StartupInfo.hStdError = write_end.get();
  startup.lpAttributeList = inherit.get();

  const std::wstring app = command.value().through_cmd ? SystemCmdPath() : Utf8ToWide(program);
  std::wstring command_line = Utf8ToWide(command.value().command_line);
  // Suspended until it is in the job, so that nothing it starts escapes it.
  // Out of the agent's own job where that job allows it: Windows 7 cannot
  // put a process in two jobs.
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | CREATE_SUSPENDED |
                      EXTENDED_STARTUPINFO_PRESENT;
  PROCESS_INFORMATION info{};
  BOOL started = CreateProcessW(app.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                flags | CREATE_BREAKAWAY_FROM_JOB, block.value().data(), nullptr,
                                &startup.StartupInfo, &info);
  if (!started && GetLastError() == ERROR_ACCESS_DENIED) {
    started = CreateProcessW(app.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                             block.value().data(), nullptr, &startup.StartupInfo, &info);
  }
  if (!started) return StartError(program, GetLastError());
  const ScopedHandle process(info.hProcess);
  const ScopedHandle thread(info.hThread);
  write_end.Close();
  if (!AssignProcessToJobObject(job.value().get(), process.get())) {
    const DWORD code = GetLastError();
    TerminateProcess(process.get(), 1);
    return StartError(program, code);
  }
  if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    const DWORD code = GetLastError();
    TerminateJobObject(job.value().get(), 1);
    return StartError(program, code);
  }

  return Collect(process.get(), read_end.get(), job.value().get(), request);
}

}  // namespace kiro::platform
