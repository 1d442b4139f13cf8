#include "platform/hook_command.h"

#include "base/text.h"

namespace kiro::platform {
namespace {

// Characters that cmd.exe acts on inside a quoted /c command.
constexpr std::string_view kRefusedInBatchPath = "\"%!^&|<>()";

}  // namespace

bool IsBatchFile(std::string_view program) {
  while (!program.empty() && (program.back() == '.' || program.back() == ' ')) {
    program.remove_suffix(1);
  }
  if (program.size() < 4) return false;
  const std::string_view suffix = program.substr(program.size() - 4);
  return EqualsIgnoreAsciiCase(suffix, ".cmd") || EqualsIgnoreAsciiCase(suffix, ".bat");
}

Result<HookCommand> WindowsHookCommand(const std::string& program) {
  if (!IsBatchFile(program)) return HookCommand{false, "\"" + program + "\""};
  for (const char c : program) {
    const bool control = static_cast<unsigned char>(c) < 0x20;
    if (control || kRefusedInBatchPath.find(c) != std::string_view::npos) {
      const std::string shown = control ? "a control character" : std::string("'") + c + "'";
      return Error::Plain("hook " + SafeForLog(program) + ": a batch file's path holding " + shown +
                          " cannot be passed to cmd.exe safely; rename or move it");
    }
  }
  return HookCommand{true, "cmd.exe /d /s /c \"\"" + program + "\"\""};
}

}  // namespace kiro::platform
