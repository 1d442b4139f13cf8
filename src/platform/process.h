// Starting and ending processes.
#ifndef KIRO_PLATFORM_PROCESS_H_
#define KIRO_PLATFORM_PROCESS_H_

#include <cstdint>
#include <string>

#include "base/result.h"
#include "platform/file_lock.h"

namespace kiro::platform {

// Starts the OS's script interpreter on the script at `script_path` (on
// Windows "cmd.exe /c <script>", elsewhere "/bin/sh <script>"), with `dir` as
// its working directory and standard input, output and error on the null
// device, and does not wait for it. Gives the new process's id. When
// `hand_over` is set, the script shares that lock and holds it until it ends,
// whenever this process ends.
Result<int64_t> StartScriptDetached(const std::string& script_path, const std::string& dir,
                                    const FileLock* hand_over = nullptr);

// This process's id.
int64_t CurrentProcessId();

// Ends the process at once with the given status; other threads are not
// finished first.
[[noreturn]] void ExitProcess(int status);

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_PROCESS_H_
