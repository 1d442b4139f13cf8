#include "records/operator_hint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/fake_clock.h"

namespace kiro::records {
namespace {

constexpr int64_t kSecond = platform::kNanosPerSecond;

TEST(OperatorHint, OneLinePerCause) {
  EXPECT_EQ(OperatorHintLine(OperatorCause::kPermission, "example.com"),
            "Access key: the key lacks a DNS permission; grant it the actions "
            "alidns:DescribeDomainRecords, alidns:DescribeSubDomainRecords, "
            "alidns:AddDomainRecord and alidns:UpdateDomainRecord");
  EXPECT_EQ(OperatorHintLine(OperatorCause::kKeyPair, "example.com"),
            "Access key: the key pair is wrong or disabled; enable the key, or give an enabled "
            "pair in ALIBABA_CLOUD_ACCESS_KEY_ID and ALIBABA_CLOUD_ACCESS_KEY_SECRET (or the file "
            "named in KIRO_CREDENTIALS_FILE) and restart kiro");
  EXPECT_EQ(OperatorHintLine(OperatorCause::kZone, "example.org"),
            "Zone: example.org is not in the account of this access key; use a key pair of the "
            "account that holds it, or build kiro for a zone of this account (KIRO_DOMAIN)");
}

TEST(OperatorHint, DueFirstThenAfterAnHour) {
  const int64_t t = 1'700'000'000 * kSecond;
  struct Case {
    std::optional<int64_t> last;
    int64_t now;
    bool due;
  };
  const Case cases[] = {
      {std::nullopt, t, true},
      {t, t, false},
      {t, t + 3600 * kSecond - 1, false},
      {t, t + 3600 * kSecond, true},
      {t, t + 86400 * kSecond, true},
      // The clock was set back: the hint is given again rather than held
      // back until the clock catches up.
      {t, t - 1, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HintDue(c.last, c.now), c.due)
        << (c.last ? std::to_string(*c.last) : "never") << " " << c.now;
  }
}

TEST(OperatorHint, EachCauseHasItsOwnHour) {
  testing::FakeClock clock;
  OperatorHints hints(clock);
  EXPECT_TRUE(hints.Due(OperatorCause::kZone));
  EXPECT_FALSE(hints.Due(OperatorCause::kZone));
  clock.AdvanceSeconds(1800);
  EXPECT_TRUE(hints.Due(OperatorCause::kPermission));
  EXPECT_FALSE(hints.Due(OperatorCause::kZone));
  clock.AdvanceSeconds(1800);
  EXPECT_TRUE(hints.Due(OperatorCause::kZone));
  EXPECT_FALSE(hints.Due(OperatorCause::kPermission));
  EXPECT_TRUE(hints.Due(OperatorCause::kKeyPair));
  clock.AdvanceSeconds(1800);
  EXPECT_TRUE(hints.Due(OperatorCause::kPermission));
  EXPECT_FALSE(hints.Due(OperatorCause::kZone));
}

// Tasks that meet the same refusal at the same moment log one hint between them.
TEST(OperatorHint, ConcurrentAsksGiveOneHint) {
  testing::FakeClock clock;
  OperatorHints hints(clock);
  std::atomic<int> told{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> tasks;
  tasks.reserve(8);
  for (int i = 0; i < 8; ++i) {
    tasks.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      if (hints.Due(OperatorCause::kKeyPair)) told.fetch_add(1);
    });
  }
  go.store(true);
  for (std::thread& t : tasks) t.join();
  EXPECT_EQ(told.load(), 1);
}

}  // namespace
}  // namespace kiro::records
