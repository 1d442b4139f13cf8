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

const char kBehind7200[] =
    "Clock: the local clock is 7200 s behind the DNS service's; API requests carry the service's "
    "time until it is right again";

// A state corrected by `offset`, confirmed by responses that agreed on it.
SkewState CorrectedBy(int64_t offset) {
  return {.corrected = true,
          .offset_seconds = offset,
          .logged_seconds = offset,
          .latest_seconds = offset,
          .agreeing = kSkewConfirmingResponses};
}

// Confirmed measurements (a refused time stamp, or responses in a row that
// agree) move the correction as before: beyond the limit it starts, a move
// beyond the limit is said again, and within the right bound it stops.
TEST(NextSkew, ConfirmedMeasurementsCorrectBeyondTheLimitAndStopWhenTheClockIsRightAgain) {
  struct Case {
    const char* what;
    SkewState before;
    int64_t measured;
    bool refused;
    SkewState after;
    std::optional<std::string> line;
  };
  const SkewState two_agree{.latest_seconds = 7200, .agreeing = 2};
  const Case cases[] = {
      {"right clock",
       {.latest_seconds = 2, .agreeing = 2},
       3,
       false,
       {.latest_seconds = 3, .agreeing = 3},
       std::nullopt},
      {"at the limit, refused",
       {},
       -120,
       true,
       {.latest_seconds = -120, .agreeing = 1},
       std::nullopt},
      {"refused: the refusal's date is taken at once",
       {},
       7200,
       true,
       {.corrected = true,
        .offset_seconds = 7200,
        .logged_seconds = 7200,
        .latest_seconds = 7200,
        .agreeing = 1},
       kBehind7200},
      {"years off, refused",
       {},
       94'608'000,
       true,
       {.corrected = true,
        .offset_seconds = 94'608'000,
        .logged_seconds = 94'608'000,
        .latest_seconds = 94'608'000,
        .agreeing = 1},
       "Clock: the local clock is 94608000 s behind the DNS service's; API requests carry the "
       "service's time until it is right again"},
      {"the third in a row that agree",
       two_agree,
       7203,
       false,
       {.corrected = true,
        .offset_seconds = 7203,
        .logged_seconds = 7203,
        .latest_seconds = 7203,
        .agreeing = 3},
       "Clock: the local clock is 7203 s behind the DNS service's; API requests carry the "
       "service's time until it is right again"},
      {"ahead, third in a row",
       {.latest_seconds = -121, .agreeing = 2},
       -121,
       false,
       {.corrected = true,
        .offset_seconds = -121,
        .logged_seconds = -121,
        .latest_seconds = -121,
        .agreeing = 3},
       "Clock: the local clock is 121 s ahead of the DNS service's; API requests carry the "
       "service's time until it is right again"},
      {"still behind, measured anew",
       CorrectedBy(7200),
       7230,
       true,
       {.corrected = true,
        .offset_seconds = 7230,
        .logged_seconds = 7200,
        .latest_seconds = 7230,
        .agreeing = 1},
       std::nullopt},
      {"drifting, followed while responses agree",
       CorrectedBy(7200),
       7204,
       false,
       {.corrected = true,
        .offset_seconds = 7204,
        .logged_seconds = 7200,
        .latest_seconds = 7204,
        .agreeing = 3},
       std::nullopt},
      {"moved again, said again",
       CorrectedBy(7200),
       90,
       true,
       {.corrected = true,
        .offset_seconds = 90,
        .logged_seconds = 90,
        .latest_seconds = 90,
        .agreeing = 1},
       "Clock: the local clock is 90 s behind the DNS service's; API requests carry the "
       "service's time until it is right again"},
      {"right again",
       CorrectedBy(90),
       -60,
       true,
       {.latest_seconds = -60, .agreeing = 1},
       "Clock: the local clock is right again (60 s from the DNS service's); API requests carry "
       "the local time again"},
  };
  for (const Case& c : cases) {
    const SkewStep step = NextSkew(c.before, c.measured, c.refused);
    EXPECT_EQ(step.next.corrected, c.after.corrected) << c.what;
    EXPECT_EQ(step.next.offset_seconds, c.after.offset_seconds) << c.what;
    EXPECT_EQ(step.next.logged_seconds, c.after.logged_seconds) << c.what;
    EXPECT_EQ(step.next.latest_seconds, c.after.latest_seconds) << c.what;
    EXPECT_EQ(step.next.agreeing, c.after.agreeing) << c.what;
    EXPECT_EQ(step.next.noted_seconds, c.after.noted_seconds) << c.what;
    EXPECT_EQ(step.line, c.line) << c.what;
  }
}

// A measurement not confirmed moves nothing: it is counted towards the
// agreement and, when it puts the clock off, away from the correction in
// force and from the last such line, said once.
TEST(NextSkew, AnUnconfirmedMeasurementIsSaidButNotApplied) {
  const std::string noted_10800 =
      "Clock: one response's Date puts the local clock 10800 s behind the DNS service's; not "
      "applied until responses agree or a time stamp is refused";
  struct Case {
    const char* what;
    SkewState before;
    int64_t measured;
    SkewState after;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {"one odd header",
       {.latest_seconds = 0, .agreeing = 3},
       10800,
       {.latest_seconds = 10800, .agreeing = 1, .noted_seconds = 10800},
       noted_10800},
      {"the same odd offset again, not said twice",
       {.latest_seconds = 0, .agreeing = 1, .noted_seconds = 10800},
       10802,
       {.latest_seconds = 10802, .agreeing = 1, .noted_seconds = 10800},
       std::nullopt},
      {"the second in a row that agree",
       {.latest_seconds = 10800, .agreeing = 1, .noted_seconds = 10800},
       10805,
       {.latest_seconds = 10805, .agreeing = 2, .noted_seconds = 10800},
       std::nullopt},
      {"beyond the tolerance: a new run",
       {.latest_seconds = 7200, .agreeing = 2},
       7206,
       {.latest_seconds = 7206, .agreeing = 1, .noted_seconds = 7206},
       "Clock: one response's Date puts the local clock 7206 s behind the DNS service's; not "
       "applied until responses agree or a time stamp is refused"},
      {"within the limit: nothing to say",
       {},
       -120,
       {.latest_seconds = -120, .agreeing = 1},
       std::nullopt},
      {"one right-looking header keeps the correction",
       CorrectedBy(7200),
       0,
       {.corrected = true,
        .offset_seconds = 7200,
        .logged_seconds = 7200,
        .latest_seconds = 0,
        .agreeing = 1},
       std::nullopt},
      {"near the correction in force: nothing to say",
       CorrectedBy(7200),
       7300,
       {.corrected = true,
        .offset_seconds = 7200,
        .logged_seconds = 7200,
        .latest_seconds = 7300,
        .agreeing = 1},
       std::nullopt},
      {"away from the correction in force",
       CorrectedBy(7200),
       -3600,
       {.corrected = true,
        .offset_seconds = 7200,
        .logged_seconds = 7200,
        .latest_seconds = -3600,
        .agreeing = 1,
        .noted_seconds = -3600},
       "Clock: one response's Date puts the local clock 3600 s ahead of the DNS service's; not "
       "applied until responses agree or a time stamp is refused"},
  };
  for (const Case& c : cases) {
    const SkewStep step = NextSkew(c.before, c.measured, /*stamp_refused=*/false);
    EXPECT_EQ(step.next.corrected, c.after.corrected) << c.what;
    EXPECT_EQ(step.next.offset_seconds, c.after.offset_seconds) << c.what;
    EXPECT_EQ(step.next.logged_seconds, c.after.logged_seconds) << c.what;
    EXPECT_EQ(step.next.latest_seconds, c.after.latest_seconds) << c.what;
    EXPECT_EQ(step.next.agreeing, c.after.agreeing) << c.what;
    EXPECT_EQ(step.next.noted_seconds, c.after.noted_seconds) << c.what;
    EXPECT_EQ(step.line, c.line) << c.what;
  }
}

TEST(ClockSkew, MeasuresEveryDateHeaderAndAppliesOnlyConfirmedOnes) {
  testing::FakeClock clock(1'600'000'000LL * platform::kNanosPerSecond);
  testing::LogCapture capture;
  Logger log(clock, capture);
  std::vector<int64_t> measured;
  ClockSkew skew(log, [&measured](int64_t seconds) { measured.push_back(seconds); });
  // 2020-09-13T12:26:40Z is 1'600'000'000.
  const std::string two_hours_on = "Sun, 13 Sep 2020 14:26:40 GMT";
  const std::string right = "Sun, 13 Sep 2020 12:26:41 GMT";
  skew.Observe(std::nullopt, clock.NowNanos(), false);
  skew.Observe("not a date", clock.NowNanos(), true);
  EXPECT_EQ(skew.CorrectionSeconds(), 0);
  // A header flipping every other response never moves the correction.
  for (int i = 0; i < 3; ++i) {
    skew.Observe(two_hours_on, clock.NowNanos() + 999'999'999, false);
    skew.Observe(right, clock.NowNanos(), false);
    EXPECT_EQ(skew.CorrectionSeconds(), 0);
  }
  // Three in a row agree.
  for (int i = 0; i < kSkewConfirmingResponses; ++i) {
    EXPECT_EQ(skew.CorrectionSeconds(), 0);
    skew.Observe(two_hours_on, clock.NowNanos(), false);
  }
  EXPECT_EQ(skew.CorrectionSeconds(), 7200);
  // A refused time stamp is believed at once.
  skew.Observe(right, clock.NowNanos(), true);
  EXPECT_EQ(skew.CorrectionSeconds(), 0);
  EXPECT_EQ(capture.bodies(),
            (std::vector<std::string>{
                "Clock: one response's Date puts the local clock 7200 s behind the DNS service's; "
                "not applied until responses agree or a time stamp is refused",
                kBehind7200,
                "Clock: the local clock is right again (1 s from the DNS service's); API requests "
                "carry the local time again"}));
  // Every readable header is a measurement, applied or not.
  EXPECT_EQ(measured, (std::vector<int64_t>{7200, 1, 7200, 1, 7200, 1, 7200, 7200, 7200, 1}));

  ShiftedClock shifted(clock, -7200);
  EXPECT_EQ(shifted.NowNanos(), clock.NowNanos() - 7200 * platform::kNanosPerSecond);
}

}  // namespace
}  // namespace kiro::dnsapi
