#include "platform/hook_environment.h"

#include <algorithm>

#include "base/text.h"

namespace kiro::platform {
namespace {

std::string Folded(const std::string& name, EnvNameCase names) {
  return names == EnvNameCase::kIgnoreCase ? ToLowerUnicode(name) : name;
}

Error CheckVariable(const std::string& name, const std::string& value) {
  if (name.empty()) return Error::Plain("a variable without a name");
  if (name.find('=') != std::string::npos) {
    return Error::Plain("the variable name " + SafeForLog(name) + " holds \"=\"");
  }
  if (name.find('\0') != std::string::npos) {
    return Error::Plain("the variable name " + SafeForLog(name) + " holds a NUL byte");
  }
  if (value.find('\0') != std::string::npos) {
    return Error::Plain("the value of " + name + " holds a NUL byte");
  }
  return Error();
}

}  // namespace

std::string EnvEntryName(const std::string& entry) { return entry.substr(0, entry.find('=', 1)); }

Result<std::vector<std::string>> HookEnvironment(
    const std::vector<std::string>& current,
    const std::vector<std::pair<std::string, std::string>>& set,
    const std::vector<std::string>& remove, EnvNameCase names) {
  std::vector<std::string> dropped;
  dropped.reserve(remove.size() + set.size());
  for (const std::string& name : remove) dropped.push_back(Folded(name, names));
  for (const auto& [name, value] : set) {
    if (Error error = CheckVariable(name, value)) return error;
    dropped.push_back(Folded(name, names));
  }
  const auto is_dropped = [&dropped](const std::string& folded) {
    return std::find(dropped.begin(), dropped.end(), folded) != dropped.end();
  };

  std::vector<std::string> out;
  out.reserve(current.size() + set.size());
  for (const std::string& entry : current) {
    if (!is_dropped(Folded(EnvEntryName(entry), names))) out.push_back(entry);
  }
  // The set names sit at the end of `dropped`, in the order of `set`: a name
  // goes out at its last occurrence there, which carries its last value.
  const size_t first_set = remove.size();
  for (size_t i = 0; i < set.size(); ++i) {
    const std::string& folded = dropped[first_set + i];
    if (std::find(dropped.begin() + first_set + i + 1, dropped.end(), folded) != dropped.end()) {
      continue;
    }
    out.push_back(set[i].first + "=" + set[i].second);
  }
  return out;
}

}  // namespace kiro::platform
