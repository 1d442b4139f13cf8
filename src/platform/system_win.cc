#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include "platform/system.h"
#include "platform/win32_text.h"

namespace kiro::platform {

void OpenStandardDescriptors() {}

// The Windows C runtime allocates from one heap per process already:
// nothing to do.
void InitAllocator() {}

Result<std::string> HostName() {
  DWORD size = 0;
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
  std::wstring buf(size + 1, L'\0');
  DWORD n = static_cast<DWORD>(buf.size());
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf.data(), &n)) {
    return Error::Plain(SystemErrorText(GetLastError()));
  }
  buf.resize(n);
  return WideToUtf8(buf);
}

Result<std::string> WorkingDirectory() {
  const DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return Error::Plain(SystemErrorText(GetLastError()));
  std::wstring buf(size, L'\0');
  const DWORD n = GetCurrentDirectoryW(size, buf.data());
  if (n == 0 || n >= size) return Error::Plain(SystemErrorText(GetLastError()));
  buf.resize(n);
  return WideToUtf8(buf);
}

bool ExecutableReplaced() { return false; }

Result<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Error::Plain(SystemErrorText(GetLastError()));
    if (n < buf.size()) {
      buf.resize(n);
      return WideToUtf8(buf);
    }
    if (buf.size() >= 32768) return Error::Plain("executable path too long");
    buf.resize(buf.size() * 2);
  }
}

std::optional<std::string> GetEnv(const char* name) {
  const std::wstring wname = Utf8ToWide(name);
  std::wstring buf(256, L'\0');
  for (;;) {
    // A set but empty variable gives 0 without an error.
    SetLastError(ERROR_SUCCESS);
    const DWORD n =
        GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < buf.size()) {
      buf.resize(n);
      return WideToUtf8(buf);
    }
    buf.resize(n);
  }
}

void SetEnv(const char* name, const std::string& value) {
  SetEnvironmentVariableW(Utf8ToWide(name).c_str(), Utf8ToWide(value).c_str());
}

void UnsetEnv(const char* name) { SetEnvironmentVariableW(Utf8ToWide(name).c_str(), nullptr); }

std::vector<std::string> Arguments(int argc, char** argv) {
  // argv holds the command line in the ANSI code page, which loses whatever
  // it cannot show; the UTF-16 command line has everything. Should the
  // system fail to split it, argv is what there is.
  int n = 0;
  wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &n);
  if (wargv == nullptr) return {argv, argv + argc};
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) args.push_back(WideToUtf8(wargv[i]));
  LocalFree(wargv);
  return args;
}

Result<bool> ReadableByOthers(const std::string& /*path*/) { return false; }

}  // namespace kiro::platform
