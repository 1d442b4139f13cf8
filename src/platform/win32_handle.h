// The owner of one Win32 kernel object handle. Windows-only; included by
// *_win.cc files.
#ifndef KIRO_PLATFORM_WIN32_HANDLE_H_
#define KIRO_PLATFORM_WIN32_HANDLE_H_

#include <windows.h>

#include <utility>

namespace kiro::platform {

class ScopedHandle {
 public:
  ScopedHandle() = default;
  // Takes ownership; INVALID_HANDLE_VALUE and null both mean "none".
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.release();
    }
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() { Close(); }

  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

  // Closes now. Gives false, with GetLastError set, when CloseHandle fails;
  // the handle is given up either way, so a close is never retried.
  bool Close() {
    if (!valid()) return true;
    return CloseHandle(release()) != 0;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_WIN32_HANDLE_H_
