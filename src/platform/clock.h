// Time for the tasks: a wall clock and a sleeper. Tasks never read the time
// or sleep directly; tests hand them a fake (src/testing/fake_clock.h), so a
// 600-second pause costs nothing.
#ifndef KIRO_PLATFORM_CLOCK_H_
#define KIRO_PLATFORM_CLOCK_H_

#include <cstdint>
#include <memory>
#include <string>

#include "base/log_clock.h"

namespace kiro::platform {

inline constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Also the log's clock: a line's stamp is NowNanos in the local time zone.
class Clock : public LogClock {
 public:
  // Nanoseconds since the Unix epoch, UTC.
  virtual int64_t NowNanos() = 0;

  std::string LogStamp() override;

  static std::unique_ptr<Clock> Create();
};

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Pauses the calling thread. A pause of zero or less returns at once.
  virtual void Sleep(int64_t nanos) = 0;

  static std::unique_ptr<Sleeper> Create();
};

// A broken-down time with the zone it is expressed in.
struct CivilTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int64_t utc_offset_seconds = 0;
  std::string zone;  // abbreviation, such as "UTC" or "CST"; may be empty
};

// The given instant in the local time zone of the process (TZ on POSIX).
CivilTime LocalTime(int64_t unix_seconds);

// The given instant in UTC.
CivilTime UtcTime(int64_t unix_seconds);

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_CLOCK_H_
