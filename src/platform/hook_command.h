// How a hook program is started on Windows, as pure logic shared by every
// OS. An .exe (or any other file) is started directly, its path alone as
// its command line. A batch file (.cmd, .bat) can only be run by cmd.exe,
// which reads its command line with rules of its own: % and ! expand
// variables even between quotes, and & | < > ^ ( ) can end or change the
// command. No quoting carries every path through those rules, so a batch
// path holding one of them is refused rather than run.
#ifndef KIRO_PLATFORM_HOOK_COMMAND_H_
#define KIRO_PLATFORM_HOOK_COMMAND_H_

#include <string>
#include <string_view>

#include "base/result.h"

namespace kiro::platform {

struct HookCommand {
  // True: the system's cmd.exe is the program started, and `command_line`
  // has it run the batch file. False: `program` itself is started.
  bool through_cmd = false;
  std::string command_line;  // UTF-8
};

// True when Windows would run `program` as a batch file: its name ends in
// ".cmd" or ".bat" in any letter case, once the dots and blanks that Windows
// drops from the end of a path are dropped.
bool IsBatchFile(std::string_view program);

// The command that starts `program` without arguments. For a batch file,
// `cmd.exe /d /s /c ""<path>""`: /d skips the AutoRun commands of the
// registry, and /s makes cmd.exe drop exactly the outer pair of quotes,
// whatever the path holds (without it, cmd.exe keeps or strips the quotes by
// guessing at the path). An Error, naming the program and the character,
// for a batch path holding any of " % ! ^ & | < > ( ) or a control
// character.
Result<HookCommand> WindowsHookCommand(const std::string& program);

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_HOOK_COMMAND_H_
