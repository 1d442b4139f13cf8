#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/clock.h"
#include "platform/errno_text_posix.h"
#include "platform/files.h"
#include "platform/scoped_fd_posix.h"

namespace kiro::platform {
namespace {

// "<op> <path>: <reason>", the form every file error takes.
Error PathError(const char* op, const std::string& path, int err) {
  return Error::Plain(std::string(op) + " " + path + ": " + ErrnoText(err));
}

int OpenRetrying(const std::string& path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

struct timespec ToTimespec(int64_t nanos) {
  int64_t seconds = nanos / kNanosPerSecond;
  int64_t rest = nanos % kNanosPerSecond;
  if (rest < 0) {
    rest += kNanosPerSecond;
    --seconds;
  }
  struct timespec ts {};
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>(rest);
  return ts;
}

class PosixWritableFile : public WritableFile {
 public:
  PosixWritableFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  Error Write(std::string_view data) override {
    if (fd_.get() < 0) return Error::Plain("write " + path_ + ": file already closed");
    while (!data.empty()) {
      const ssize_t n = ::write(fd_.get(), data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return PathError("write", path_, errno);
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return Error();
  }

  Error Close() override {
    if (const int err = fd_.Close(); err != 0) return PathError("close", path_, err);
    return Error();
  }

 private:
  ScopedFd fd_;
  std::string path_;
};

}  // namespace

Result<FileInfo> StatFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return PathError("stat", path, errno);
  FileInfo info;
  info.mtime_nanos = static_cast<int64_t>(st.st_mtim.tv_sec) * kNanosPerSecond +
                     static_cast<int64_t>(st.st_mtim.tv_nsec);
  info.size = static_cast<int64_t>(st.st_size);
  info.regular = S_ISREG(st.st_mode);
  return info;
}

Error SetFileTimes(const std::string& path, int64_t atime_nanos, int64_t mtime_nanos) {
  const struct timespec times[2] = {ToTimespec(atime_nanos), ToTimespec(mtime_nanos)};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    return PathError("chtimes", path, errno);
  }
  return Error();
}

Error RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return PathError("remove", path, errno);
  return Error();
}

Error RenameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return PathError("rename", from, errno);
  return Error();
}

Error ReplaceFileAtomically(const std::string& path, std::string_view text) {
  // Names tried before giving up: only names someone else took count.
  constexpr int kNamesTried = 100;
  static std::atomic<uint64_t> serial = 0;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < kNamesTried && fd < 0; ++attempt) {
    tmp = path + ".tmp." + std::to_string(getpid()) + "." + std::to_string(serial++);
    fd = OpenRetrying(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return PathError("open", tmp, errno);
  PosixWritableFile file(fd, tmp);
  Error err = file.Write(text);
  if (err.ok()) err = file.Close();
  if (err.ok() && ::rename(tmp.c_str(), path.c_str()) != 0) err = PathError("rename", path, errno);
  if (!err.ok()) ::unlink(tmp.c_str());
  return err;
}

Result<std::unique_ptr<WritableFile>> WritableFile::CreateOrTruncate(const std::string& path) {
  const int fd = OpenRetrying(path, O_RDWR | O_CREAT | O_TRUNC, 0777);
  if (fd < 0) return PathError("open", path, errno);
  return std::unique_ptr<WritableFile>(std::make_unique<PosixWritableFile>(fd, path));
}

Result<std::string> ReadSmallFile(const std::string& path, size_t max_bytes) {
  // Not blocking: opening a FIFO would otherwise wait for a writer.
  ScopedFd fd(OpenRetrying(path, O_RDONLY | O_NONBLOCK, 0));
  if (fd.get() < 0) return PathError("open", path, errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return PathError("stat", path, errno);
  if (!S_ISREG(st.st_mode)) return Error::Plain("read " + path + ": not a regular file");
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return PathError("read", path, errno);
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
    if (out.size() > max_bytes) {
      return Error::Plain("read " + path + ": longer than " + std::to_string(max_bytes) + " bytes");
    }
  }
}

}  // namespace kiro::platform
