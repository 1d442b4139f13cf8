// Facts about the process and its machine.
#ifndef KIRO_PLATFORM_SYSTEM_H_
#define KIRO_PLATFORM_SYSTEM_H_

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace kiro::platform {

// Makes sure standard input, output and error are open, on the null device
// where they were closed, so that no file or socket opened later takes their
// numbers and receives log lines. Call first thing in main, before anything
// else is opened. (On Windows a missing standard handle is never reused, and
// our sinks skip it: nothing to do.)
void OpenStandardDescriptors();

// Sets up the C library's allocator for this process: a long-lived agent
// whose few threads each allocate little. Call at the start of main, before
// any thread starts. On glibc, all threads share one malloc arena: by default
// each thread that allocates gets an arena of its own, with free pages of its
// own.
void InitAllocator();

// The machine's host name as the OS reports it (on Windows the computer's
// physical DNS host name), as UTF-8.
Result<std::string> HostName();

// The process's working directory.
Result<std::string> WorkingDirectory();

// The full path of this process's executable file, from the process itself
// (/proc/self/exe, with links resolved; GetModuleFileNameW on Windows), not
// from the name it was started by.
Result<std::string> ExecutablePath();

// True when another file has taken the name of this process's executable
// since the process started (a swap renamed a new build over it), so that
// the process runs a build its name no longer holds. Never on Windows, where
// the file of a running program cannot be replaced.
bool ExecutableReplaced();

// An environment variable as UTF-8; nullopt when it is not set.
std::optional<std::string> GetEnv(const char* name);

// Sets or removes an environment variable of this process (tests use it; not
// thread-safe against concurrent GetEnv).
void SetEnv(const char* name, const std::string& value);
void UnsetEnv(const char* name);

// The command-line arguments as UTF-8, program name first. On POSIX these are
// argv; on Windows they come from the UTF-16 command line.
std::vector<std::string> Arguments(int argc, char** argv);

// True when the file may be read by the file's group or by others. Where
// the file has an access ACL it decides: an entry for this process's own
// user is not an opening (systemd hands a service its credentials that way).
// On Windows always false: the file's ACL is the user's business.
Result<bool> ReadableByOthers(const std::string& path);

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_SYSTEM_H_
