#include "selfupdate/last_modified.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace kiro::selfupdate {
namespace {

constexpr int64_t kJan2 = 1136214245;  // Mon, 02 Jan 2006 15:04:05 GMT
constexpr int64_t kHour = 3600;

TEST(ParseHttpDate, ReadsTheDateInItsOwnZone) {
  const struct {
    const char* text;
    int64_t unix_seconds;
    int64_t offset;
    const char* zone;
  } cases[] = {
      {"Mon, 02 Jan 2006 15:04:05 GMT", kJan2, 0, "GMT"},
      {"Mon, 02 Jan 2006 15:04:05 UTC", kJan2, 0, "UTC"},
      {"Mon, 02 Jan 2006 15:04:05 GMT+8", kJan2 - 8 * kHour, 8 * kHour, "GMT+8"},
      {"Mon, 02 Jan 2006 15:04:05 GMT-11", kJan2 + 11 * kHour, -11 * kHour, "GMT-11"},
      // Letter case of the names and runs of blanks do not matter; the hour
      // may have one digit.
      {"mon, 02 JAN 2006 15:04:05 GMT", kJan2, 0, "GMT"},
      {"Mon,  02   Jan 2006  15:04:05   GMT", kJan2, 0, "GMT"},
      {"Mon, 02 Jan 2006 5:04:05 GMT", kJan2 - 10 * kHour, 0, "GMT"},
      // The day name is not checked against the date.
      {"Fri, 02 Jan 2006 15:04:05 GMT", kJan2, 0, "GMT"},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400, 0, "GMT"},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0, 0, "GMT"},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799, 0, "GMT"},
  };
  for (const auto& c : cases) {
    const Result<HttpDate> date = ParseHttpDate(c.text);
    ASSERT_TRUE(date.ok()) << c.text << ": " << date.error().Text();
    EXPECT_EQ(date.value().unix_seconds, c.unix_seconds) << c.text;
    EXPECT_EQ(date.value().civil.utc_offset_seconds, c.offset) << c.text;
    EXPECT_EQ(date.value().civil.zone, c.zone) << c.text;
  }
}

TEST(ParseHttpDate, KeepsTheWrittenFieldsForTheLog) {
  const Result<HttpDate> date = ParseHttpDate("Mon, 02 Jan 2006 15:04:05 GMT+8");
  ASSERT_TRUE(date.ok());
  EXPECT_EQ(FormatMinute(date.value().civil), "2006-01-02 15:04");
}

TEST(ParseHttpDate, AnAbbreviationThatIsNotLocalMeansOffsetZero) {
  // "XST" is no zone anywhere, so it can't be the local one either.
  const Result<HttpDate> date = ParseHttpDate("Mon, 02 Jan 2006 15:04:05 XST");
  ASSERT_TRUE(date.ok());
  EXPECT_EQ(date.value().unix_seconds, kJan2);
  EXPECT_EQ(date.value().civil.zone, "XST");
}

TEST(ParseHttpDate, TheLocalZonesAbbreviationMeansItsOffset) {
  const platform::CivilTime local = platform::LocalTime(kJan2);
  if (local.zone.size() < 3 || local.zone == "UTC" || local.zone == "GMT") {
    GTEST_SKIP() << "local zone " << local.zone << " has no abbreviation of its own";
  }
  const std::string text = "Mon, 02 Jan 2006 15:04:05 " + local.zone;
  const Result<HttpDate> date = ParseHttpDate(text);
  ASSERT_TRUE(date.ok()) << date.error().Text();
  EXPECT_EQ(date.value().unix_seconds, kJan2 - local.utc_offset_seconds);
}

TEST(ParseHttpDate, FailsWithTheParsersText) {
  const std::string layout = R"( as "Mon, 02 Jan 2006 15:04:05 MST": )";
  const struct {
    const char* text;
    std::string error;
  } cases[] = {
      {"", R"(parsing time "")" + layout + R"(cannot parse "" as "Mon")"},
      {"Mon, 02 Jan 2006 15:04:05",
       R"(parsing time "Mon, 02 Jan 2006 15:04:05")" + layout + R"(cannot parse "" as "MST")"},
      {"Mon, 02 Jan 2006 15:04:05 +0000", R"(parsing time "Mon, 02 Jan 2006 15:04:05 +0000")" +
                                              layout + R"(cannot parse "+0000" as "MST")"},
      {"Mon, 2 Jan 2006 15:04:05 GMT", R"(parsing time "Mon, 2 Jan 2006 15:04:05 GMT")" + layout +
                                           R"(cannot parse "2 Jan 2006 15:04:05 GMT" as "02")"},
      {"Monday, 02-Jan-06 15:04:05 GMT",
       R"(parsing time "Monday, 02-Jan-06 15:04:05 GMT")" + layout +
           R"(cannot parse "day, 02-Jan-06 15:04:05 GMT" as ", ")"},
      {"Mon Jan  2 15:04:05 2006", R"(parsing time "Mon Jan  2 15:04:05 2006")" + layout +
                                       R"(cannot parse " Jan  2 15:04:05 2006" as ", ")"},
      {"Mon, 02 Foo 2006 15:04:05 GMT", R"(parsing time "Mon, 02 Foo 2006 15:04:05 GMT")" + layout +
                                            R"(cannot parse "Foo 2006 15:04:05 GMT" as "Jan")"},
      {"Mon, 02 Jan 06 15:04:05 GMT", R"(parsing time "Mon, 02 Jan 06 15:04:05 GMT")" + layout +
                                          R"(cannot parse "06 15:04:05 GMT" as "2006")"},
      {"Mon, 02 Jan 2006 15:4:05 GMT", R"(parsing time "Mon, 02 Jan 2006 15:4:05 GMT")" + layout +
                                           R"(cannot parse "4:05 GMT" as "04")"},
      {"Mon, 02 Jan 2006 24:00:00 GMT",
       R"(parsing time "Mon, 02 Jan 2006 24:00:00 GMT": hour out of range)"},
      {"Mon, 02 Jan 2006 15:60:00 GMT",
       R"(parsing time "Mon, 02 Jan 2006 15:60:00 GMT": minute out of range)"},
      {"Mon, 02 Jan 2006 15:04:60 GMT",
       R"(parsing time "Mon, 02 Jan 2006 15:04:60 GMT": second out of range)"},
      {"Thu, 29 Feb 1900 00:00:00 GMT",
       R"(parsing time "Thu, 29 Feb 1900 00:00:00 GMT": day out of range)"},
      {"Mon, 00 Jan 2006 15:04:05 GMT",
       R"(parsing time "Mon, 00 Jan 2006 15:04:05 GMT": day out of range)"},
      {"Mon, 02 Jan 2006 15:04:05 GMT ",
       R"(parsing time "Mon, 02 Jan 2006 15:04:05 GMT ": extra text: " ")"},
      {"Mon, 02 Jan 2006 15:04:05 GMT+24",
       R"(parsing time "Mon, 02 Jan 2006 15:04:05 GMT+24": extra text: "+24")"},
      // Quotes, backslashes and bytes outside printable ASCII are escaped,
      // so the log line stays one printable line.
      {"\"x\\\n\xe6",
       R"(parsing time "\"x\\\x0a\xe6")" + layout + R"(cannot parse "\"x\\\x0a\xe6" as "Mon")"},
  };
  for (const auto& c : cases) {
    const Result<HttpDate> date = ParseHttpDate(c.text);
    ASSERT_FALSE(date.ok()) << c.text;
    EXPECT_EQ(date.error().Text(), c.error);
  }
}

TEST(FormatMinute, IsYearMonthDayHourMinute) {
  platform::CivilTime t;
  t.year = 987;
  t.month = 3;
  t.day = 4;
  t.hour = 5;
  t.minute = 6;
  t.second = 59;
  EXPECT_EQ(FormatMinute(t), "0987-03-04 05:06");
}

TEST(ServerCopyIsNewer, OnlyMoreThanSixtySeconds) {
  constexpr int64_t kS = platform::kNanosPerSecond;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  const struct {
    int64_t last_modified;
    int64_t mtime_nanos;
    bool newer;
  } cases[] = {
      {1000, 940 * kS, false},                                  // exactly 60 s
      {1000, 939 * kS, true},                                   // 61 s
      {1000, 940 * kS - 1, true},                               // 60 s and a nanosecond
      {1000, 940 * kS + 1, false},                              // a nanosecond short of 60 s
      {1000, 1000 * kS, false},                                 // the same time
      {1000, 2000 * kS, false},                                 // the server's copy is older
      {0, -60 * kS, false},                                     // before the epoch
      {0, -60 * kS - 1, true},     {kMax, kMin, true},          // no overflow at the ends
      {-kMax, kMax, false},        {253402300799, kMax, true},  // INT64_MAX ns is in 2262
      {253402300799, kMin, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ServerCopyIsNewer(c.last_modified, c.mtime_nanos), c.newer)
        << c.last_modified << " vs " << c.mtime_nanos;
  }
}

}  // namespace
}  // namespace kiro::selfupdate
