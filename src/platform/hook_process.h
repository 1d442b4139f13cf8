// The operator's hook program (-hook), run once per event and waited for
// within a bound. The program is started directly, never through a shell:
// values from outside (record names, addresses, error texts) reach it only
// in its environment, never on a command line. (On Windows a .cmd or .bat
// program has to go through cmd.exe; its path alone is on that command line,
// and a path that cmd.exe could misread is refused, hook_command.h.)
#ifndef KIRO_PLATFORM_HOOK_PROCESS_H_
#define KIRO_PLATFORM_HOOK_PROCESS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kiro::platform {

struct HookRequest {
  std::string program;  // path of the program, as the operator gave it
  // Variables set (added or replacing) in the child's environment; a name
  // set twice takes its last value.
  std::vector<std::pair<std::string, std::string>> set = {};
  // Names removed from the child's environment (exact name; on Windows
  // compared without regard to case). A name also in `set` is set.
  std::vector<std::string> remove = {};
  int64_t timeout_ms = 30000;
  size_t output_cap = 4096;  // bytes of output kept
};

struct HookOutcome {
  bool timed_out = false;  // ended by us after timeout_ms
  // The program's exit status (POSIX: 128+signal when killed by a signal, so
  // 137 after a time-out; Windows: the process's exit code, 1 after a
  // time-out).
  int exit_status = 0;
  // The first output_cap bytes of its standard output and error, interleaved
  // as written.
  std::string output;
  bool output_cut = false;  // more output than output_cap was written (and discarded)
};

// Runs the hook with standard input on the null device and the environment
// of this process (less `remove`, plus `set`), and waits for it, at most
// timeout_ms. A program that runs longer is ended by force. The program runs
// in a process group (POSIX) or job (Windows) of its own, and when RunHook
// returns nothing of that group or job runs any more: whatever the program
// left running, even after a normal exit, is ended with it (a POSIX process
// that leaves the group with setsid or setpgid escapes this). The child
// never waits on us: output past output_cap is read and dropped.
//
// An Error, and nothing run, when the program could not be started (its
// text names the program and the OS's reason), when `set` holds a name or
// value that an environment cannot carry (an empty name, "=" in a name, a
// NUL byte), or on Windows when a batch file's path is one that cmd.exe
// could misread. Safe to call from several threads at once, as long as none
// changes this process's environment meanwhile.
Result<HookOutcome> RunHook(const HookRequest& request);

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_HOOK_PROCESS_H_
