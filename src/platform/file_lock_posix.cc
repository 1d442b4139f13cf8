#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <utility>

#include "platform/errno_text_posix.h"
#include "platform/file_lock.h"
#include "platform/files.h"

namespace kiro::platform {
namespace {

constexpr size_t kMaxNoteBytes = 256;

Error LockError(const char* op, const std::string& path, int err) {
  return Error::Plain(std::string(op) + " " + path + ": " + ErrnoText(err));
}

class PosixFileLock : public FileLock {
 public:
  PosixFileLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  PosixFileLock(const PosixFileLock&) = delete;
  PosixFileLock& operator=(const PosixFileLock&) = delete;
  ~PosixFileLock() override { ::close(fd_); }

  Error WriteNote(std::string_view note) override {
    if (::ftruncate(fd_, 0) != 0) return LockError("truncate", path_, errno);
    size_t done = 0;
    while (done < note.size()) {
      const ssize_t n =
          ::pwrite(fd_, note.data() + done, note.size() - done, static_cast<off_t>(done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return LockError("write", path_, errno);
      }
      done += static_cast<size_t>(n);
    }
    return Error();
  }

  intptr_t native() const override { return fd_; }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<FileLock>> FileLock::TryTake(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return LockError("open", path, errno);
  int taken;
  do {
    taken = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (taken != 0 && errno == EINTR);
  if (taken != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return std::unique_ptr<FileLock>();
    return LockError("lock", path, err);
  }
  return std::unique_ptr<FileLock>(std::make_unique<PosixFileLock>(fd, path));
}

Result<std::string> FileLock::ReadNote(const std::string& path) {
  Result<std::string> text = ReadSmallFile(path, kMaxNoteBytes * 4);
  if (!text.ok()) return text;
  std::string note = std::move(text).value();
  if (note.size() > kMaxNoteBytes) note.resize(kMaxNoteBytes);
  return note;
}

}  // namespace kiro::platform
