// An exclusive lock on a file, taken without waiting, which the OS releases
// when its last holder ends: the self-updater's guard that one agent per
// folder installs. The lock can be handed to a child process (the swap
// script, process.h), which then holds it until it ends too.
//
// POSIX: flock(2) on the open file, shared with a child through the
// inherited descriptor. Windows: the file opened for writing without write
// sharing, so no other process can open it for writing while a handle to it
// (ours, or the one a child inherited) is open. A byte-range lock
// (LockFileEx) would not do there: Windows drops it when the process that
// took it ends, even while a child still holds the handle.
#ifndef KIRO_PLATFORM_FILE_LOCK_H_
#define KIRO_PLATFORM_FILE_LOCK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace kiro::platform {

class FileLock {
 public:
  virtual ~FileLock() = default;

  // Replaces the lock file's content: a short note for whoever finds the
  // lock taken (ReadNote).
  virtual Error WriteNote(std::string_view note) = 0;

  // The descriptor (POSIX) or handle (Windows) that holds the lock, for
  // handing it to a child.
  virtual intptr_t native() const = 0;

  // Takes the lock on the file at `path`, creating the file when it is
  // missing. A null lock when another process holds it; an error when the
  // file can't be opened or created (a folder we may not write, for one).
  static Result<std::unique_ptr<FileLock>> TryTake(const std::string& path);

  // The note the holder wrote (at most 256 bytes of it); empty when there is
  // none.
  static Result<std::string> ReadNote(const std::string& path);
};

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_FILE_LOCK_H_
