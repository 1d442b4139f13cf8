// The checker's wait on a full address channel, shown by its thread being
// blocked in the channel (Linux's view of the process's threads) rather
// than by giving it time to get there.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "address/ip_checker.h"
#include "base/channel.h"
#include "base/logger.h"
#include "base/result.h"
#include "testing/blocked_thread.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"

namespace kiro::address {
namespace {

constexpr int64_t kMinute = 60 * platform::kNanosPerSecond;

// Until the updater has taken the previous address, the checker stays in
// Send: the new address neither dropped nor put in its place, no pause
// taken. Once there is room it sends, then pauses.
TEST(IpCheckerWait, AFullChannelHoldsTheCheckerUntilTheOldAddressIsTaken) {
  testing::FakeClock clock;
  testing::LogCapture capture;
  Logger log(clock, capture);
  Channel<std::string> ch(1);
  IpChecker checker(
      "http://a/", 60,
      [](const std::string&) -> Result<std::string> { return std::string("1.2.3.4"); }, clock, log,
      ch);
  ASSERT_TRUE(ch.Send("9.9.9.9"));
  std::atomic<bool> done{false};
  std::thread task([&] {
    EXPECT_TRUE(checker.Step());
    done = true;
  });
  EXPECT_TRUE(testing::AwaitBlockedOn(ch, [&] { return done.load(); }));
  EXPECT_TRUE(clock.sleeps().empty());
  EXPECT_EQ(ch.Receive(), std::optional<std::string>("9.9.9.9"));
  task.join();
  EXPECT_EQ(ch.TryReceive(), std::optional<std::string>("1.2.3.4"));
  EXPECT_EQ(clock.sleeps(), std::vector<int64_t>{kMinute});
}

}  // namespace
}  // namespace kiro::address
