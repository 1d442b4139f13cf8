#include "base/environment.h"

#include <utility>

namespace kiro {

Environment::Environment() : Environment(Vars()) {}

Environment::Environment(Vars vars) : vars_(std::make_shared<const Vars>(std::move(vars))) {}

std::optional<std::string> Environment::Get(std::string_view name) const {
  const auto it = vars_->find(name);
  if (it == vars_->end()) return std::nullopt;
  return it->second;
}

}  // namespace kiro
