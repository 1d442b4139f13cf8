#include "dnsapi/call_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "testing/fake_clock.h"

namespace kiro::dnsapi {
namespace {

constexpr int64_t kSecond = platform::kNanosPerSecond;

TEST(CallPacer, ABurstOfTwentyThenOneEverySixSeconds) {
  testing::FakeClock clock;
  CallPacer pacer(clock, clock);
  const int64_t start = clock.NowNanos();
  std::vector<int64_t> sent_at;
  for (int i = 0; i < 24; ++i) {
    pacer.Acquire();
    sent_at.push_back((clock.NowNanos() - start) / kSecond);
  }
  std::vector<int64_t> expected(20, 0);
  for (int64_t at : {6, 12, 18, 24}) expected.push_back(at);
  EXPECT_EQ(sent_at, expected);

  // A quiet spell gives the burst back, never more.
  clock.AdvanceSeconds(3600);
  const int64_t quiet = clock.NowNanos();
  for (int i = 0; i < 21; ++i) pacer.Acquire();
  EXPECT_EQ(clock.NowNanos() - quiet, 6 * kSecond);
}

TEST(CallPacer, NoMinuteHoldsMoreThanThirtyRequests) {
  // Requests as fast as allowed, from an idle start: the busiest window of
  // 60 seconds, wherever it starts.
  int64_t tat = 0;
  int64_t now = 1'000 * kSecond;
  std::vector<int64_t> sent;
  while (sent.size() < 200) {
    const int64_t wait = PacerWait(tat, now);
    if (wait > 0) now += wait;
    tat = PacerAfterSend(tat, now);
    sent.push_back(now);
  }
  size_t busiest = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    size_t j = i;
    while (j < sent.size() && sent[j] - sent[i] < 60 * kSecond) ++j;
    busiest = std::max(busiest, j - i);
  }
  EXPECT_LE(busiest, 30U);
  EXPECT_GE(busiest, 29U);
}

}  // namespace
}  // namespace kiro::dnsapi
