// Child processes that this process starts, owns and ends: the test binary
// runs the local fake services this way. (The self-updater's script is not a
// child in this sense: it is started detached and outlives us, process.h.)
#ifndef KIRO_PLATFORM_CHILD_PROCESS_H_
#define KIRO_PLATFORM_CHILD_PROCESS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace kiro::platform {

// One running child. Only this child is ever signalled, by its own process
// id; the destructor stops it (Stop with a short grace) if it still runs.
// Used by one thread at a time.
class ChildProcess {
 public:
  virtual ~ChildProcess() = default;

  virtual int64_t pid() const = 0;

  // False once the child has ended (it is reaped then).
  virtual bool Running() = 0;

  // Asks the child to end (SIGTERM; on Windows there is no polite request),
  // waits up to `grace_ms` for it, then ends it by force and reaps it.
  // Returns when the child is gone.
  virtual void Stop(int64_t grace_ms) = 0;

  // Starts the program at the path `argv[0]` with the rest of `argv` as its
  // arguments, the environment of this process, and standard input, output
  // and error on the null device.
  static Result<std::unique_ptr<ChildProcess>> Start(const std::vector<std::string>& argv);
};

// The full path of the executable `program` in the first directory of the
// search list `path` (a PATH value) that holds one (on Windows also trying
// the suffix ".exe"), or an error saying that it was not found.
Result<std::string> FindProgramOnPath(const std::string& program, const std::string& path);

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_CHILD_PROCESS_H_
