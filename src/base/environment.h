// `Environment`: the environment variables the agent reads, taken once when
// the process starts. Nothing below `main` reads the process environment; it
// gets this snapshot (or, in tests, one built from a map).
//
// Immutable once built; copies share the one snapshot, so a copy is cheap and
// safe to use from any thread. Callable as a lookup of one variable, so it
// serves wherever an `EnvLookup` is taken.
#ifndef KIRO_BASE_ENVIRONMENT_H_
#define KIRO_BASE_ENVIRONMENT_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kiro {

class Environment {
 public:
  using Vars = std::map<std::string, std::string, std::less<>>;

  // No variable set.
  Environment();
  // Exactly `vars`; a name mapped to "" is set and empty.
  explicit Environment(Vars vars);

  // The variable's value; nullopt when it is not set.
  std::optional<std::string> Get(std::string_view name) const;
  std::optional<std::string> operator()(const char* name) const { return Get(name); }

 private:
  std::shared_ptr<const Vars> vars_;
};

}  // namespace kiro

#endif  // KIRO_BASE_ENVIRONMENT_H_
