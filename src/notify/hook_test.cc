#include "notify/hook.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "notify/event_text.h"

namespace kiro::notify {
namespace {

// The error text is shell syntax on purpose: it has to arrive as a plain variable value.
Event Failing() {
  return Event{.name = kEventFailing,
               .record = "web1.example.com",
               .type = "A",
               .error = "$(touch /tmp/x); rm -rf ~",
               .unix_seconds = 1797576600};
}

TEST(Hook, RunsTheProgramWithTheEventInItsEnvironmentAndWithoutTheKeyPair) {
  std::vector<platform::HookRequest> ran;
  HookChannel hook("/usr/local/bin/on-event", [&](const platform::HookRequest& request) {
    // Copies the request, which is a local of Deliver and gone once that returns.
    ran.push_back(request);
    return Result<platform::HookOutcome>(platform::HookOutcome{});
  });
  ASSERT_TRUE(hook.Deliver(Failing(), 2).ok());
  ASSERT_EQ(ran.size(), 1U);
  EXPECT_EQ(ran[0].program, "/usr/local/bin/on-event");
  EXPECT_EQ(ran[0].set, HookVariables(Failing(), 2));
  EXPECT_EQ(ran[0].remove,
            (std::vector<std::string>{"ALIBABA_CLOUD_ACCESS_KEY_ID",
                                      "ALIBABA_CLOUD_ACCESS_KEY_SECRET", "KIRO_CREDENTIALS_FILE"}));
  EXPECT_EQ(ran[0].timeout_ms, kHookTimeoutMs);
}

TEST(Hook, AFailedRunIsOneLineWithItsStatusAndAnEscapedExcerpt) {
  // The rows cover an exit status with output to escape, a time-out, cut output and a runner that
  // failed. The time-out row has status 137, which must not show in its line.
  const struct {
    Result<platform::HookOutcome> outcome;
    std::string text;
  } cases[] = {
      {platform::HookOutcome{.exit_status = 3, .output = "no route\n\x1b[31m"},
       "hook /bin/on-event for the failing event: exit status 3; output: no route\\n\\x1b[31m"},
      {platform::HookOutcome{.timed_out = true, .exit_status = 137, .output = {}},
       "hook /bin/on-event for the failing event: ended after 250 ms"},
      {platform::HookOutcome{.exit_status = 1, .output = "aaaa", .output_cut = true},
       "hook /bin/on-event for the failing event: exit status 1; output: aaaa ..."},
      {Error::Plain("/bin/on-event: No such file or directory"),
       "hook /bin/on-event for the failing event: /bin/on-event: No such file or directory"},
  };
  for (const auto& c : cases) {
    // 250 ms is no whole number of seconds, so the time-out row expects milliseconds.
    HookChannel hook(
        "/bin/on-event", [&](const platform::HookRequest&) { return c.outcome; }, 250);
    EXPECT_EQ(hook.Deliver(Failing(), 0).Text(), c.text);
  }
}

}  // namespace
}  // namespace kiro::notify
