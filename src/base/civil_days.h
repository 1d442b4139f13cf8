// Calendar arithmetic on the proleptic Gregorian calendar, shared by the
// parsers of HTTP dates.
#ifndef KIRO_BASE_CIVIL_DAYS_H_
#define KIRO_BASE_CIVIL_DAYS_H_

#include <cstdint>

namespace kiro {

inline bool IsLeapYear(int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// The days of `month` (1 to 12) in `year`.
inline int DaysInMonth(int64_t month, int64_t year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the date `y`-`m`-`d`.
inline int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace kiro

#endif  // KIRO_BASE_CIVIL_DAYS_H_
