#include "dnsapi/clock_skew.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testing/fake_clock.h"
#include "testing/log_capture.h"

namespace kiro::dnsapi {
namespace {

TEST(ParseImfFixdate, ReadsTheFormServersSendAndNothingElse) {
  EXPECT_EQ(ParseImfFixdate("Thu, 01 Jan 1970 00:00:00 GMT"), 0);
  EXPECT_EQ(ParseImfFixdate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(ParseImfFixdate("Tue, 29 Feb 2028 23:59:59 GMT"), 1835481599);
  for (const char* bad : {"", "Sun, 06 Nov 1994 08:49:37 UTC", "Sunday, 06-Nov-94 08:49:37 GMT",
                          "Sun Nov  6 08:49:37 1994", "Sun, 06 Now 1994 08:49:37 GMT",
                          "Sun, 31 Nov 1994 08:49:37 GMT", "Sun, 29 Feb 2100 08:49:37 GMT",
                          "Sun, 06 Nov 1994 24:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 GMT ",
                          "Sun, 6 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:4a:37 GMT"}) {
    EXPECT_EQ(ParseImfFixdate(bad), std::nullopt) << bad;
  }
}

TEST(NextSkew, CorrectsBeyondTheLimitAndStopsWhenTheClockIsRightAgain) {
  const std::string behind =
      "Clock: the local clock is 7200 s behind the DNS service's; API requests carry the "
      "service's time until it is right again";
  struct Case {
    const char* what;
    SkewState before;
    int64_t measured;
    SkewState after;
    std::optional<std::string> line;
  };
  const SkewState right{};
  const Case cases[] = {
      {"right clock", right, 3, right, std::nullopt},
      {"at the limit", right, -120, right, std::nullopt},
      {"behind", right, 7200, {true, 7200, 7200}, behind},
      {"ahead",
       right,
       -121,
       {true, -121, -121},
       "Clock: the local clock is 121 s ahead of the DNS service's; API requests carry the "
       "service's time until it is right again"},
      {"still behind, measured anew", {true, 7200, 7200}, 7230, {true, 7230, 7200}, std::nullopt},
      {"moved again, said again",
       {true, 7200, 7200},
       90,
       {true, 90, 90},
       "Clock: the local clock is 90 s behind the DNS service's; API requests carry the "
       "service's time until it is right again"},
      {"right again",
       {true, 90, 90},
       -60,
       right,
       "Clock: the local clock is right again (60 s from the DNS service's); API requests carry "
       "the local time again"},
  };
  for (const Case& c : cases) {
    const SkewStep step = NextSkew(c.before, c.measured);
    EXPECT_EQ(step.next.corrected, c.after.corrected) << c.what;
    EXPECT_EQ(step.next.offset_seconds, c.after.offset_seconds) << c.what;
    EXPECT_EQ(step.next.logged_seconds, c.after.logged_seconds) << c.what;
    EXPECT_EQ(step.line, c.line) << c.what;
  }
}

TEST(ClockSkew, MeasuresEveryDateHeaderAndLogsOnlyChanges) {
  testing::FakeClock clock(1'600'000'000LL * platform::kNanosPerSecond);
  testing::LogCapture capture;
  Logger log(clock, capture);
  std::vector<int64_t> measured;
  ClockSkew skew(log, [&measured](int64_t seconds) { measured.push_back(seconds); });
  // 2020-09-13T12:26:40Z is 1'600'000'000.
  const std::string two_hours_on = "Sun, 13 Sep 2020 14:26:40 GMT";
  skew.Observe(std::nullopt, clock.NowNanos());
  skew.Observe("not a date", clock.NowNanos());
  EXPECT_EQ(skew.CorrectionSeconds(), 0);
  skew.Observe(two_hours_on, clock.NowNanos() + 999'999'999);
  skew.Observe(two_hours_on, clock.NowNanos());
  EXPECT_EQ(skew.CorrectionSeconds(), 7200);
  skew.Observe("Sun, 13 Sep 2020 12:26:41 GMT", clock.NowNanos());
  EXPECT_EQ(skew.CorrectionSeconds(), 0);
  ASSERT_EQ(capture.bodies().size(), 2U);
  EXPECT_NE(capture.bodies()[0].find("7200 s behind"), std::string::npos);
  EXPECT_NE(capture.bodies()[1].find("right again (1 s"), std::string::npos);
  // Every readable header is a measurement, logged or not.
  EXPECT_EQ(measured, (std::vector<int64_t>{7200, 7200, 1}));

  ShiftedClock shifted(clock, -7200);
  EXPECT_EQ(shifted.NowNanos(), clock.NowNanos() - 7200 * platform::kNanosPerSecond);
}

}  // namespace
}  // namespace kiro::dnsapi
