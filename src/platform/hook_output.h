// What a hook wrote, kept up to a cap. The hook's output is read to its end
// whatever the cap, so that a chatty hook never blocks on a full pipe; only
// the first bytes are kept.
#ifndef KIRO_PLATFORM_HOOK_OUTPUT_H_
#define KIRO_PLATFORM_HOOK_OUTPUT_H_

#include <algorithm>
#include <cstddef>

#include "platform/hook_process.h"

namespace kiro::platform {

// Fills `outcome`'s output and output_cut; `outcome` outlives the keeper.
class HookOutputKeeper {
 public:
  HookOutputKeeper(HookOutcome* outcome, size_t cap) : outcome_(outcome), cap_(cap) {}

  void Add(const char* data, size_t size) {
    const size_t room = cap_ - std::min(cap_, outcome_->output.size());
    outcome_->output.append(data, std::min(room, size));
    if (size > room) outcome_->output_cut = true;
  }

 private:
  HookOutcome* outcome_;
  size_t cap_;
};

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_HOOK_OUTPUT_H_
