// One owned file descriptor, closed when its owner goes: shared by the POSIX
// files that open descriptors (files_posix.cc, hook_process_posix.cc).
// Included by POSIX sources only.
#ifndef KIRO_PLATFORM_SCOPED_FD_POSIX_H_
#define KIRO_PLATFORM_SCOPED_FD_POSIX_H_

#include <errno.h>
#include <unistd.h>

#include <utility>

namespace kiro::platform {

class ScopedFd {
 public:
  explicit ScopedFd(int fd) : fd_(fd) {}
  ScopedFd(const ScopedFd&) = delete;
  ScopedFd& operator=(const ScopedFd&) = delete;
  ~ScopedFd() { Close(); }

  int get() const { return fd_; }

  // Releases the descriptor even when close reports an error, so a close is
  // never retried. Gives close's errno, or 0.
  int Close() {
    if (fd_ < 0) return 0;
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0 && errno != EINTR) return errno;
    return 0;
  }

 private:
  int fd_;
};

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_SCOPED_FD_POSIX_H_
