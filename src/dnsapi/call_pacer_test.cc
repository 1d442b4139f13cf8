#include "dnsapi/call_pacer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "testing/fake_clock.h"

namespace kiro::dnsapi {
namespace {

constexpr int64_t kSecond = platform::kNanosPerSecond;

TEST(CallPacer, RetriesGetABurstOfTwentyThenOneEverySixSeconds) {
  testing::FakeClock clock;
  CallPacer pacer(clock, clock);
  const int64_t start = clock.NowNanos();
  std::vector<int64_t> sent_at;
  for (int i = 0; i < 24; ++i) {
    EXPECT_TRUE(pacer.Acquire(/*retry=*/true));
    sent_at.push_back((clock.NowNanos() - start) / kSecond);
  }
  std::vector<int64_t> expected(20, 0);
  for (int64_t at : {6, 12, 18, 24}) expected.push_back(at);
  EXPECT_EQ(sent_at, expected);

  // A quiet spell gives the burst back, never more.
  clock.AdvanceSeconds(3600);
  const int64_t quiet = clock.NowNanos();
  for (int i = 0; i < 21; ++i) pacer.Acquire(/*retry=*/true);
  EXPECT_EQ(clock.NowNanos() - quiet, 6 * kSecond);
}

// The work a pass needs goes out at once while the service answers; after a
// failure, every attempt takes a slot until one succeeds.
TEST(CallPacer, FirstAttemptsArePacedOnlyAfterAFailure) {
  testing::FakeClock clock;
  CallPacer pacer(clock, clock);
  const int64_t start = clock.NowNanos();
  for (int i = 0; i < 200; ++i) {
    EXPECT_TRUE(pacer.Acquire(/*retry=*/false));
    pacer.Outcome(/*succeeded=*/true);
  }
  EXPECT_EQ(clock.NowNanos(), start);

  pacer.Outcome(/*succeeded=*/false);
  for (int i = 0; i < 22; ++i) pacer.Acquire(/*retry=*/false);
  EXPECT_EQ(clock.NowNanos() - start, 12 * kSecond);  // two slots past the burst

  pacer.Outcome(/*succeeded=*/true);
  const int64_t healthy = clock.NowNanos();
  for (int i = 0; i < 50; ++i) pacer.Acquire(/*retry=*/false);
  EXPECT_EQ(clock.NowNanos(), healthy);
}

// A refusing pacer never waits: past the burst, the attempt is refused.
TEST(CallPacer, ARefusingPacerRefusesInsteadOfWaiting) {
  testing::FakeClock clock;
  CallPacer pacer(clock, clock, CallPacer::Mode::kRefuses);
  const int64_t start = clock.NowNanos();
  int sent = 0;
  while (pacer.Acquire(/*retry=*/true)) ++sent;
  EXPECT_EQ(sent, kPacerBurst);
  EXPECT_EQ(clock.NowNanos(), start);
  clock.AdvanceSeconds(kPacerIntervalSeconds);
  EXPECT_TRUE(pacer.Acquire(/*retry=*/true));
  EXPECT_FALSE(pacer.Acquire(/*retry=*/true));
  EXPECT_TRUE(IsRequestBound(RequestBoundError()));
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
