// The hook channel (-hook PROGRAM): for each event the program is run
// directly, with no shell between (on Windows a .cmd or .bat through the
// system's cmd.exe), the event's fields in its environment (event_text.h:
// KIRO_EVENT ... KIRO_TEXT). Nothing from outside reaches its command line.
//
// The hook gets kiro's environment without the access key pair and the
// credentials file's name: it needs neither. It runs kHookTimeoutMs at most;
// then it is ended, with whatever it started. A hook that fails (does not
// start, exits with another status than 0, or runs too long) is one log line
// with its status and an excerpt of its output, cut and escaped; it is not
// run again for that event.
#ifndef KIRO_NOTIFY_HOOK_H_
#define KIRO_NOTIFY_HOOK_H_

#include <cstdint>
#include <functional>
#include <string>

#include "base/result.h"
#include "notify/notifier.h"
#include "platform/hook_process.h"

namespace kiro::notify {

inline constexpr int64_t kHookTimeoutMs = 30'000;
// The output a failed hook's line shows, at most.
inline constexpr size_t kHookExcerptBytes = 200;

// Runs a hook and waits for its end (platform/hook_process.h).
using HookRunner = std::function<Result<platform::HookOutcome>(const platform::HookRequest&)>;

class HookChannel : public EventChannel {
 public:
  explicit HookChannel(std::string program, HookRunner run = platform::RunHook,
                       int64_t timeout_ms = kHookTimeoutMs);

  const char* name() const override { return "hook"; }
  Error Deliver(const Event& event, uint64_t dropped) override;

 private:
  const std::string program_;
  const HookRunner run_;
  const int64_t timeout_ms_;
};

}  // namespace kiro::notify

#endif  // KIRO_NOTIFY_HOOK_H_
