// The update server's Last-Modified header: any text parses to a date whose
// instant agrees with its civil fields and zone offset, or fails with a
// one-line error; the date written back in the layout reads as the same
// instant. The local zone (TZ) is one of a few with summer time, chosen by
// the input, so the zone-abbreviation rules meet real transitions.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/system.h"
#include "selfupdate/last_modified.h"

namespace kiro::fuzz {
namespace {

bool IsLeapYear(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

int DaysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeapYear(y) ? 29 : kDays[m - 1];
}

// Days from 1970-01-01, counted year by year and month by month.
int64_t DaysSinceEpoch(int64_t y, int m, int d) {
  int64_t days = 0;
  for (int64_t year = 1970; year < y; ++year) days += IsLeapYear(year) ? 366 : 365;
  for (int64_t year = y; year < 1970; ++year) days -= IsLeapYear(year) ? 366 : 365;
  for (int month = 1; month < m; ++month) days += DaysInMonth(y, month);
  return days + d - 1;
}

std::string TwoDigits(int value) {
  return std::string(1, static_cast<char>('0' + value / 10)) + static_cast<char>('0' + value % 10);
}

// The date in the header's layout, with the right day name and single blanks.
std::string Layout(const platform::CivilTime& t, int64_t days) {
  static constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string year = std::to_string(t.year);
  year.insert(0, 4 - year.size(), '0');
  return std::string(kDays[((days % 7) + 7) % 7]) + ", " + TwoDigits(t.day) + " " +
         kMonths[t.month - 1] + " " + year + " " + TwoDigits(t.hour) + ":" + TwoDigits(t.minute) +
         ":" + TwoDigits(t.second) + " " + t.zone;
}

void UseZone(int which) {
  static constexpr const char* kZones[] = {"UTC0", "America/Chicago", "Europe/Dublin",
                                           "Australia/Lord_Howe", "Asia/Kolkata"};
  static int current = -1;
  if (which == current) return;
  current = which;
  platform::SetEnv("TZ", kZones[which]);
  tzset();
}

}  // namespace
}  // namespace kiro::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using kiro::fuzz::Check;
  FuzzedDataProvider input(data, size);
  kiro::fuzz::UseZone(input.ConsumeIntegralInRange<int>(0, 4));
  const int64_t last_modified = input.ConsumeIntegral<int64_t>();
  const int64_t mtime = input.ConsumeIntegral<int64_t>();
  const std::string text = input.ConsumeRemainingBytesAsString();

  const __int128 gap = static_cast<__int128>(last_modified) * 1'000'000'000 - mtime;
  Check(kiro::selfupdate::ServerCopyIsNewer(last_modified, mtime) == (gap > 60'000'000'000),
        "newer means more than 60 s newer, exactly");

  const kiro::Result<kiro::selfupdate::HttpDate> date = kiro::selfupdate::ParseHttpDate(text);
  if (!date.ok()) {
    const std::string error = date.error().Text();
    Check(error.rfind("parsing time \"", 0) == 0, "a failure names the text", error);
    for (const char c : error) {
      Check(static_cast<unsigned char>(c) >= 0x20, "a failure is one line", error);
    }
    return 0;
  }
  const kiro::platform::CivilTime& t = date.value().civil;
  Check(t.year >= 0 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
            t.day <= kiro::fuzz::DaysInMonth(t.year, t.month) && t.hour >= 0 && t.hour < 24 &&
            t.minute >= 0 && t.minute < 60 && t.second >= 0 && t.second < 60,
        "the date exists", text);
  Check(t.utc_offset_seconds > -86400 && t.utc_offset_seconds < 86400,
        "the offset is less than a day", text);
  const int64_t days = kiro::fuzz::DaysSinceEpoch(t.year, t.month, t.day);
  const int64_t wall = days * 86400 + int64_t{t.hour} * 3600 + int64_t{t.minute} * 60 + t.second;
  Check(date.value().unix_seconds == wall - t.utc_offset_seconds,
        "the instant is the civil time less the offset", text);
  Check(kiro::selfupdate::FormatMinute(t).size() == 16, "a minute text has 16 characters", text);

  const std::string again = kiro::fuzz::Layout(t, days);
  const kiro::Result<kiro::selfupdate::HttpDate> reread = kiro::selfupdate::ParseHttpDate(again);
  Check(reread.ok() && reread.value().unix_seconds == date.value().unix_seconds,
        "the date written in the layout reads as the same instant", again);
  return 0;
}
