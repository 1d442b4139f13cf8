// Files, as the self-updater needs them. Paths are UTF-8.
#ifndef KIRO_PLATFORM_FILES_H_
#define KIRO_PLATFORM_FILES_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace kiro::platform {

struct FileInfo {
  int64_t mtime_nanos = 0;  // modification time, nanoseconds since the Unix epoch
  int64_t size = 0;
  bool regular = false;  // an ordinary file: not a folder, FIFO, socket or device
};

// Information about a file, following links.
Result<FileInfo> StatFile(const std::string& path);

Error SetFileTimes(const std::string& path, int64_t atime_nanos, int64_t mtime_nanos);

Error RemoveFile(const std::string& path);

// Renames `from` to `to` in one step, replacing a file at `to`: a reader of
// `to` sees the old file or the new one, never neither. Both in one folder.
// Windows refuses while `to` is the executable of a running process.
Error RenameFile(const std::string& from, const std::string& to);

// Replaces the file at `path` with `text` so that a reader sees the old whole
// file or the new one, never a part nor no file: writes a file of a fresh name
// ("<path>.tmp.<pid>.<serial>") in the same folder, created exclusively (on
// POSIX with permission bits 0644 before the umask), then renames it over
// `path`. So writers on several threads never share a temporary file, and a
// link planted at such a name is never written through: the name is passed
// over. On failure the temporary file is removed.
Error ReplaceFileAtomically(const std::string& path, std::string_view text);

// A file opened for writing. Closing happens at destruction if Close was not called.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual Error Write(std::string_view data) = 0;
  virtual Error Close() = 0;

  // Opens for reading and writing, creating the file with permission bits
  // 0777 (on Windows an ordinary writable file) or emptying it if it exists.
  static Result<std::unique_ptr<WritableFile>> CreateOrTruncate(const std::string& path);
};

// Whole-file read, for small files (credentials, signatures). Anything but a
// regular file is refused without waiting (a FIFO with no writer, a device).
Result<std::string> ReadSmallFile(const std::string& path, size_t max_bytes);

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_FILES_H_
