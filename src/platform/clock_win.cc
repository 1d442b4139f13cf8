#include <windows.h>

#include <cstdio>
#include <string>
#include <utility>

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

int64_t FileTimeTicks(const FILETIME& ft) {
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

// The capital letters of a zone's long name: "China Standard Time" gives
// "CST", "Pacific Daylight Time" "PDT". Windows keeps no abbreviations, and
// an HTTP date that names the local zone names it this way.
std::string Capitals(const wchar_t* name) {
  std::string out;
  for (; *name != L'\0'; ++name) {
    if (*name >= L'A' && *name <= L'Z') out.push_back(static_cast<char>(*name));
  }
  return out;
}

// A zone without ASCII capitals in its name (Windows localises the names) is
// shown by its offset: "+0800", "-0330".
std::string OffsetName(int64_t offset_seconds) {
  const int64_t minutes = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
  char buf[8];
  (void)std::snprintf(buf, sizeof buf, "%c%02d%02d", offset_seconds < 0 ? '-' : '+',
                      static_cast<int>(minutes / 60 % 100), static_cast<int>(minutes % 60));
  return buf;
}

struct LocalZone {
  int64_t offset_seconds = 0;
  std::string name;
};

// The system's current zone at the given instant, with that year's rules.
// Outside the range Windows converts, or when the system cannot tell, UTC.
LocalZone LocalZoneAt(int64_t unix_seconds) {
  constexpr int64_t kMin = -kFileTimeUnixEpoch / 10'000'000 + kSecondsPerDay;
  constexpr int64_t kMax = 253'402'300'799 - kSecondsPerDay;  // 9999-12-31 23:59:59
  if (unix_seconds < kMin || unix_seconds > kMax) return LocalZone{0, "UTC"};
  const uint64_t ticks = static_cast<uint64_t>(unix_seconds * 10'000'000 + kFileTimeUnixEpoch);
  const FILETIME utc_ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc_st;
  DYNAMIC_TIME_ZONE_INFORMATION dynamic{};
  if (!FileTimeToSystemTime(&utc_ft, &utc_st) ||
      GetDynamicTimeZoneInformation(&dynamic) == TIME_ZONE_ID_INVALID) {
    return LocalZone{0, "UTC"};
  }
  TIME_ZONE_INFORMATION zone{};
  if (!GetTimeZoneInformationForYear(utc_st.wYear, &dynamic, &zone)) {
    zone.Bias = dynamic.Bias;
    zone.StandardDate = dynamic.StandardDate;
    zone.StandardBias = dynamic.StandardBias;
    zone.DaylightDate = dynamic.DaylightDate;
    zone.DaylightBias = dynamic.DaylightBias;
  }
  SYSTEMTIME local_st;
  FILETIME local_ft;
  if (!SystemTimeToTzSpecificLocalTime(&zone, &utc_st, &local_st) ||
      !SystemTimeToFileTime(&local_st, &local_ft)) {
    return LocalZone{0, "UTC"};
  }
  LocalZone out;
  out.offset_seconds = (FileTimeTicks(local_ft) - FileTimeTicks(utc_ft)) / 10'000'000;
  const bool daylight = zone.DaylightDate.wMonth != 0 && zone.DaylightBias != zone.StandardBias &&
                        out.offset_seconds == -60 * int64_t{zone.Bias + zone.DaylightBias};
  // The key name is the zone's English standard name whatever the language
  // of the system; the daylight name exists only localised.
  out.name = Capitals(daylight ? dynamic.DaylightName : dynamic.TimeZoneKeyName);
  if (out.name.empty()) out.name = out.offset_seconds == 0 ? "UTC" : OffsetName(out.offset_seconds);
  return out;
}

}  // namespace

std::unique_ptr<Clock> Clock::Create() { return std::make_unique<SystemClock>(); }
std::unique_ptr<Sleeper> Sleeper::Create() { return std::make_unique<ThreadSleeper>(); }

CivilTime LocalTime(int64_t unix_seconds) {
  LocalZone zone = LocalZoneAt(unix_seconds);
  CivilTime t = Civil(unix_seconds, zone.offset_seconds);
  t.zone = std::move(zone.name);
  return t;
}

CivilTime UtcTime(int64_t unix_seconds) {
  CivilTime t = Civil(unix_seconds, 0);
  t.zone = "UTC";
  return t;
}

}  // namespace kiro::platform
