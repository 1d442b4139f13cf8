#include <windows.h>

#include "platform/child_process.h"
#include "platform/system.h"
#include "platform/win32_text.h"

namespace kiro::platform {
namespace {

constexpr int64_t kDestructorGraceMs = 2000;

class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() {
    if (valid()) CloseHandle(handle_);
  }

  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// One argument as the C runtime's command-line parser reads it back.
std::wstring QuoteArgument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (auto it = arg.begin();; ++it) {
    size_t backslashes = 0;
    while (it != arg.end() && *it == L'\\') {
      ++it;
      ++backslashes;
    }
    if (it == arg.end()) {
      // Doubled, so that the closing quote stays a quote.
      out.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    out.push_back(*it);
  }
  out.push_back(L'"');
  return out;
}

class WinChildProcess final : public ChildProcess {
 public:
  WinChildProcess(HANDLE process, DWORD pid) : process_(process), pid_(pid) {}
  WinChildProcess(const WinChildProcess&) = delete;
  WinChildProcess& operator=(const WinChildProcess&) = delete;
  ~WinChildProcess() override { StopChild(kDestructorGraceMs); }

  int64_t pid() const override { return pid_; }
  bool Running() override { return Poll(); }
  void Stop(int64_t grace_ms) override { StopChild(grace_ms); }

 private:
  bool Poll() const { return WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

  void StopChild(int64_t grace_ms) {
    if (!Poll()) return;
    TerminateProcess(process_.get(), 1);
    WaitForSingleObject(process_.get(), static_cast<DWORD>(grace_ms));
  }

  ScopedHandle process_;
  const DWORD pid_;
};

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const std::vector<std::string>& argv) {
  if (argv.empty()) return Error::Plain("start child process: no program given");
  std::wstring command_line;
  for (const std::string& arg : argv) {
    if (!command_line.empty()) command_line.push_back(L' ');
    command_line += QuoteArgument(Utf8ToWide(arg));
  }
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  ScopedHandle null_in(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr));
  ScopedHandle null_out(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherit, OPEN_EXISTING, 0, nullptr));
  if (!null_in.valid() || !null_out.valid()) {
    return Error::Plain("start " + argv[0] + ": " + SystemErrorText(GetLastError()));
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = null_in.get();
  startup.hStdOutput = null_out.get();
  startup.hStdError = null_out.get();
  PROCESS_INFORMATION info{};
  const std::wstring program = Utf8ToWide(argv[0]);
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info)) {
    return Error::Plain("start " + argv[0] + ": " + SystemErrorText(GetLastError()));
  }
  CloseHandle(info.hThread);
  return std::unique_ptr<ChildProcess>(
      std::make_unique<WinChildProcess>(info.hProcess, info.dwProcessId));
}

Result<std::string> FindProgramOnPath(const std::string& program, const std::string& path) {
  size_t start = 0;
  for (;;) {
    const size_t end = path.find(';', start);
    const std::string dir = path.substr(start, end == std::string::npos ? end : end - start);
    if (!dir.empty()) {
      for (const std::string& name : {program, program + ".exe"}) {
        const std::string candidate = dir + "\\" + name;
        if (IsFile(Utf8ToWide(candidate))) return candidate;
      }
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return Error::Plain(program + " not found on PATH");
}

}  // namespace kiro::platform
