#include <windows.h>

#include <cstdio>

#include "platform/clock.h"

namespace kiro::platform {
namespace {

// 100-nanosecond intervals between 1601-01-01 (FILETIME's epoch) and 1970-01-01.
constexpr int64_t kFileTimeUnixEpoch = 116'444'736'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;

class SystemClock : public Clock {
 public:
  int64_t NowNanos() override {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    const int64_t ticks =
        static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    return (ticks - kFileTimeUnixEpoch) * 100;
  }
};

class ThreadSleeper : public Sleeper {
 public:
  void Sleep(int64_t nanos) override {
    if (nanos <= 0) return;
    // Whole milliseconds, rounded up, in pieces below INFINITE.
    int64_t ms = (nanos + 999'999) / 1'000'000;
    constexpr int64_t kMaxPiece = 0x7FFFFFFF;
    while (ms > 0) {
      const int64_t piece = ms < kMaxPiece ? ms : kMaxPiece;
      ::Sleep(static_cast<DWORD>(piece));
      ms -= piece;
    }
  }
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's algorithm).
void CivilFromDays(int64_t days, int* year, int* month, int* day) {
  days += 719'468;
  const int64_t era = (days >= 0 ? days : days - 146'096) / 146'097;
  const int64_t doe = days - era * 146'097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
}

CivilTime Civil(int64_t unix_seconds, int64_t offset_seconds) {
  const int64_t local = unix_seconds + offset_seconds;
  int64_t days = local / kSecondsPerDay;
  int64_t secs = local % kSecondsPerDay;
  if (secs < 0) {
    secs += kSecondsPerDay;
    --days;
  }
  CivilTime t;
  CivilFromDays(days, &t.year, &t.month, &t.day);
  t.hour = static_cast<int>(secs / 3600);
  t.minute = static_cast<int>(secs / 60 % 60);
  t.second = static_cast<int>(secs % 60);
  t.utc_offset_seconds = offset_seconds;
  return t;
}

// Windows names its zones in long form ("China Standard Time") and has no
// abbreviations, so a zone is shown by its offset: "+0800", "-0330", and
// "UTC" for no offset.
std::string ZoneName(int64_t offset_seconds) {
  if (offset_seconds == 0) return "UTC";
  const int64_t minutes = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%c%02d%02d", offset_seconds < 0 ? '-' : '+',
                static_cast<int>(minutes / 60 % 100), static_cast<int>(minutes % 60));
  return buf;
}

int64_t FileTimeTicks(const FILETIME& ft) {
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// The local zone's offset from UTC at the given instant, by the system's
// current zone with its rules for that year; 0 outside the range Windows
// converts.
int64_t LocalOffsetSeconds(int64_t unix_seconds) {
  constexpr int64_t kMin = -kFileTimeUnixEpoch / 10'000'000 + kSecondsPerDay;
  constexpr int64_t kMax = 253'402'300'799 - kSecondsPerDay;  // 9999-12-31 23:59:59
  if (unix_seconds < kMin || unix_seconds > kMax) return 0;
  const uint64_t ticks = static_cast<uint64_t>(unix_seconds * 10'000'000 + kFileTimeUnixEpoch);
  FILETIME utc_ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc;
  SYSTEMTIME local;
  FILETIME local_ft;
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  if (GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID ||
      !FileTimeToSystemTime(&utc_ft, &utc) ||
      !SystemTimeToTzSpecificLocalTimeEx(&zone, &utc, &local) ||
      !SystemTimeToFileTime(&local, &local_ft)) {
    return 0;
  }
  return (FileTimeTicks(local_ft) - FileTimeTicks(utc_ft)) / 10'000'000;
}

}  // namespace

std::unique_ptr<Clock> Clock::Create() { return std::make_unique<SystemClock>(); }
std::unique_ptr<Sleeper> Sleeper::Create() { return std::make_unique<ThreadSleeper>(); }

CivilTime LocalTime(int64_t unix_seconds) {
  const int64_t offset = LocalOffsetSeconds(unix_seconds);
  CivilTime t = Civil(unix_seconds, offset);
  t.zone = ZoneName(offset);
  return t;
}

CivilTime UtcTime(int64_t unix_seconds) {
  CivilTime t = Civil(unix_seconds, 0);
  t.zone = "UTC";
  return t;
}

}  // namespace kiro::platform
