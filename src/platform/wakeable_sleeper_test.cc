#include "platform/wakeable_sleeper.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace kiro::platform {
namespace {

constexpr int64_t kHour = 3600 * kNanosPerSecond;
constexpr auto kBound = std::chrono::seconds(30);

TEST(WakeableSleeper, AWakeEndsAPauseThatRuns) {
  WakeableSleeper sleeper;
  std::future<void> paused = std::async(std::launch::async, [&] { sleeper.Sleep(kHour); });
  // Woken again and again: a wake that came before the pause began would
  // end it too, so the pause ends however the threads meet.
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (paused.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready &&
         std::chrono::steady_clock::now() < deadline) {
    sleeper.Wake();
  }
  EXPECT_EQ(paused.wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

TEST(WakeableSleeper, AWakeWhileNoPauseRunsEndsTheNextOneOnly) {
  WakeableSleeper sleeper;
  sleeper.Wake();
  sleeper.Wake();
  const auto start = std::chrono::steady_clock::now();
  sleeper.Sleep(kHour);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kBound);

  // Both wakes were used up by that pause: the next one runs its time.
  const auto second = std::chrono::steady_clock::now();
  sleeper.Sleep(50'000'000);
  EXPECT_GE(std::chrono::steady_clock::now() - second, std::chrono::milliseconds(50));
}

TEST(WakeableSleeper, APauseOfZeroEndsAtOnceAndUsesUpAWake) {
  WakeableSleeper sleeper;
  sleeper.Sleep(0);
  sleeper.Sleep(-5);
  sleeper.Wake();
  sleeper.Sleep(0);
  const auto start = std::chrono::steady_clock::now();
  sleeper.Sleep(20'000'000);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

}  // namespace
}  // namespace kiro::platform
