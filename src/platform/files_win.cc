// Files on the wide Win32 API: UTF-8 paths become UTF-16, so every name the
// file system can hold is reachable.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/files.h"
#include "platform/win32_handle.h"
#include "platform/win32_text.h"

namespace kiro::platform {
namespace {

// 100-nanosecond intervals between 1601-01-01 (FILETIME's epoch) and 1970-01-01.
constexpr int64_t kFileTimeUnixEpoch = 116'444'736'000'000'000;

// "<op> <path>: <reason>", the form every file error takes.
Error PathError(const char* op, const std::string& path, DWORD code) {
  return Error::Plain(std::string(op) + " " + path + ": " + SystemErrorText(code));
}

FILETIME ToFileTime(int64_t unix_nanos) {
  int64_t ticks = unix_nanos / 100;
  if (unix_nanos % 100 < 0) --ticks;
  const auto value = static_cast<uint64_t>(ticks + kFileTimeUnixEpoch);
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

int64_t FromFileTime(const FILETIME& ft) {
  const auto ticks =
      static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  return (ticks - kFileTimeUnixEpoch) * 100;
}

// Opens an existing file or folder for its attributes only. Backup semantics
// admit folders; a symbolic link is followed to its target.
ScopedHandle OpenForAttributes(const std::string& path, DWORD access) {
  return ScopedHandle(CreateFileW(Utf8ToWide(path).c_str(), access,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

class WinWritableFile : public WritableFile {
 public:
  WinWritableFile(ScopedHandle file, std::string path)
      : file_(std::move(file)), path_(std::move(path)) {}

  Error Write(std::string_view data) override {
    if (!file_.valid()) return Error::Plain("write " + path_ + ": file already closed");
    while (!data.empty()) {
      const DWORD chunk = data.size() < 0x10000000 ? static_cast<DWORD>(data.size()) : 0x10000000;
      DWORD written = 0;
      if (!WriteFile(file_.get(), data.data(), chunk, &written, nullptr)) {
        return PathError("write", path_, GetLastError());
      }
      data.remove_prefix(written);
    }
    return Error();
  }

  Error Close() override {
    if (!file_.Close()) return PathError("close", path_, GetLastError());
    return Error();
  }

 private:
  ScopedHandle file_;
  std::string path_;
};

}  // namespace

Result<FileInfo> StatFile(const std::string& path) {
  const ScopedHandle file = OpenForAttributes(path, FILE_READ_ATTRIBUTES);
  if (!file.valid()) return PathError("stat", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION data{};
  if (!GetFileInformationByHandle(file.get(), &data)) {
    return PathError("stat", path, GetLastError());
  }
  FileInfo info;
  info.mtime_nanos = FromFileTime(data.ftLastWriteTime);
  info.size =
      static_cast<int64_t>((static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
  info.regular = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                 GetFileType(file.get()) == FILE_TYPE_DISK;
  return info;
}

Error SetFileTimes(const std::string& path, int64_t atime_nanos, int64_t mtime_nanos) {
  const ScopedHandle file = OpenForAttributes(path, FILE_WRITE_ATTRIBUTES);
  if (!file.valid()) return PathError("chtimes", path, GetLastError());
  const FILETIME atime = ToFileTime(atime_nanos);
  const FILETIME mtime = ToFileTime(mtime_nanos);
  if (!SetFileTime(file.get(), nullptr, &atime, &mtime)) {
    return PathError("chtimes", path, GetLastError());
  }
  return Error();
}

Error RemoveFile(const std::string& path) {
  if (!DeleteFileW(Utf8ToWide(path).c_str())) return PathError("remove", path, GetLastError());
  return Error();
}

Error RenameFile(const std::string& from, const std::string& to) {
  if (!MoveFileExW(Utf8ToWide(from).c_str(), Utf8ToWide(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return PathError("rename", from, GetLastError());
  }
  return Error();
}

Error ReplaceFileAtomically(const std::string& path, std::string_view text) {
  // Names tried before giving up: only names someone else took count.
  constexpr int kNamesTried = 100;
  static std::atomic<uint64_t> serial = 0;
  std::string tmp;
  ScopedHandle handle;
  for (int attempt = 0; attempt < kNamesTried && !handle.valid(); ++attempt) {
    tmp = path + ".tmp." + std::to_string(GetCurrentProcessId()) + "." + std::to_string(serial++);
    handle = ScopedHandle(CreateFileW(Utf8ToWide(tmp).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle.valid() && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (!handle.valid()) return PathError("open", tmp, GetLastError());
  WinWritableFile file(std::move(handle), tmp);
  Error err = file.Write(text);
  if (err.ok()) err = file.Close();
  if (err.ok() && !MoveFileExW(Utf8ToWide(tmp).c_str(), Utf8ToWide(path).c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    err = PathError("rename", path, GetLastError());
  }
  if (!err.ok()) DeleteFileW(Utf8ToWide(tmp).c_str());
  return err;
}

Result<std::unique_ptr<WritableFile>> WritableFile::CreateOrTruncate(const std::string& path) {
  ScopedHandle file(CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return PathError("open", path, GetLastError());
  return std::unique_ptr<WritableFile>(std::make_unique<WinWritableFile>(std::move(file), path));
}

Result<std::string> ReadSmallFile(const std::string& path, size_t max_bytes) {
  const ScopedHandle file(CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return PathError("open", path, GetLastError());
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    return Error::Plain("read " + path + ": not a regular file");
  }
  std::string out;
  char buf[4096];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(file.get(), buf, sizeof buf, &n, nullptr)) {
      return PathError("read", path, GetLastError());
    }
    if (n == 0) return out;
    out.append(buf, n);
    if (out.size() > max_bytes) {
      return Error::Plain("read " + path + ": longer than " + std::to_string(max_bytes) + " bytes");
    }
  }
}

}  // namespace kiro::platform
