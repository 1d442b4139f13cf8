/*
 * Turns an event into one run of the operator's program and its outcome into an error or none. The
 * request carries the event as variables to set and the withheld names to remove; the injected
 * runner does the work, so this code starts no process itself.
 */
#include "notify/hook.h"

#include <utility>
#include <vector>

#include "base/text.h"
#include "notify/event_text.h"

namespace kiro::notify {
namespace {

// What a hook never sees: it needs no access to the DNS service.
const std::vector<std::string> kWithheld = {
    "ALIBABA_CLOUD_ACCESS_KEY_ID",
    "ALIBABA_CLOUD_ACCESS_KEY_SECRET",
    "KIRO_CREDENTIALS_FILE",
};

}  // namespace

HookChannel::HookChannel(std::string program, HookRunner run, int64_t timeout_ms)
    : program_(std::move(program)), run_(std::move(run)), timeout_ms_(timeout_ms) {}

Error HookChannel::Deliver(const Event& event, uint64_t dropped) {
  platform::HookRequest request;
  request.program = program_;
  request.set = HookVariables(event, dropped);
  request.remove = kWithheld;
  request.timeout_ms = timeout_ms_;
  request.output_cap = kHookExcerptBytes;
  const std::string shown = "hook " + SafeForLog(program_);
  const Result<platform::HookOutcome> ran = run_(request);
  if (!ran.ok())
    return Error::Plain(shown + " for the " + event.name + " event: " + ran.error().Text());
  const platform::HookOutcome& outcome = ran.value();
  // The time-out is tested as well as the status, so a run that was ended counts as failed even
  // with status 0.
  if (!outcome.timed_out && outcome.exit_status == 0) return Error();
  // A time-out hides the exit status. Whole seconds are shown as such: 30000 gives "30 s", 250
  // gives "250 ms".
  const std::string why =
      outcome.timed_out
          ? "ended after " + (timeout_ms_ % 1000 == 0 ? std::to_string(timeout_ms_ / 1000) + " s"
                                                      : std::to_string(timeout_ms_) + " ms")
          : "exit status " + std::to_string(outcome.exit_status);
  std::string line = shown + " for the " + event.name + " event: " + why;
  if (!outcome.output.empty()) {
    line += "; output: " + SafeForLog(outcome.output, kHookExcerptBytes);
    if (outcome.output_cut) line += " ...";
  }
  return Error::Plain(line);
}

}  // namespace kiro::notify
