#include <windows.h>

#include <utility>

#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/win32_handle.h"
#include "platform/win32_text.h"

namespace kiro::platform {
namespace {

constexpr size_t kMaxNoteBytes = 256;

Error LockError(const char* op, const std::string& path, DWORD code) {
  return Error::Plain(std::string(op) + " " + path + ": " + SystemErrorText(code));
}

class WinFileLock : public FileLock {
 public:
  WinFileLock(ScopedHandle file, std::string path)
      : file_(std::move(file)), path_(std::move(path)) {}

  Error WriteNote(std::string_view note) override {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file_.get(), start, nullptr, FILE_BEGIN) || !SetEndOfFile(file_.get())) {
      return LockError("truncate", path_, GetLastError());
    }
    DWORD written = 0;
    if (!WriteFile(file_.get(), note.data(), static_cast<DWORD>(note.size()), &written, nullptr) ||
        written != note.size()) {
      return LockError("write", path_, GetLastError());
    }
    return Error();
  }

  intptr_t native() const override { return reinterpret_cast<intptr_t>(file_.get()); }

 private:
  ScopedHandle file_;
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<FileLock>> FileLock::TryTake(const std::string& path) {
  // Readers may look at the note; nobody else may open the file for writing
  // (or delete it) while this handle, or a child's copy of it, is open.
  ScopedHandle file(CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
  if (!file.valid()) {
    const DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) {
      return std::unique_ptr<FileLock>();
    }
    return LockError("open", path, code);
  }
  return std::unique_ptr<FileLock>(std::make_unique<WinFileLock>(std::move(file), path));
}

Result<std::string> FileLock::ReadNote(const std::string& path) {
  Result<std::string> text = ReadSmallFile(path, kMaxNoteBytes * 4);
  if (!text.ok()) return text;
  std::string note = std::move(text).value();
  if (note.size() > kMaxNoteBytes) note.resize(kMaxNoteBytes);
  return note;
}

}  // namespace kiro::platform
