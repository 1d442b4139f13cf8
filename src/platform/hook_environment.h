// The environment a hook program starts with: this process's own, less the
// names the hook must not see, plus the event's fields. Pure logic on
// "NAME=value" entries, shared by every OS; only reading this process's
// environment and handing the result to the child differ.
#ifndef KIRO_PLATFORM_HOOK_ENVIRONMENT_H_
#define KIRO_PLATFORM_HOOK_ENVIRONMENT_H_

#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace kiro::platform {

// How names compare: POSIX names are exact; Windows ignores letter case
// (Unicode's simple case mapping here).
enum class EnvNameCase { kExact, kIgnoreCase };

// The entries of `current` whose name is neither in `remove` nor in `set`,
// in their order, then one entry per name of `set` with the last value given
// for it. An entry's name runs to the first "=" after its first character,
// so Windows' hidden per-drive entries ("=C:=C:\dir") keep their names; an
// entry without "=" is a name alone.
//
// An Error, naming the variable but never its value, when a name of `set`
// is empty or holds "=", or a name or value holds a NUL byte: the child's
// environment could not carry it as given.
Result<std::vector<std::string>> HookEnvironment(
    const std::vector<std::string>& current,
    const std::vector<std::pair<std::string, std::string>>& set,
    const std::vector<std::string>& remove, EnvNameCase names);

// The name part of one "NAME=value" entry, by the rule above.
std::string EnvEntryName(const std::string& entry);

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_HOOK_ENVIRONMENT_H_
