#include <time.h>

#include <chrono>
#include <thread>

#include "base/mutex.h"
#include "platform/clock.h"

namespace kiro::platform {
namespace {

class SystemClock : public Clock {
 public:
  int64_t NowNanos() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

class ThreadSleeper : public Sleeper {
 public:
  void Sleep(int64_t nanos) override {
    if (nanos > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(nanos));
  }
};

CivilTime FromTm(const struct tm& tm) {
  CivilTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec;
  t.utc_offset_seconds = tm.tm_gmtoff;
  t.zone = tm.tm_zone != nullptr ? tm.tm_zone : "";
  return t;
}

// The zone names both conversions give point into the C library's time-zone
// state, which its calls fill under a lock of the library's own that
// ThreadSanitizer does not see; this lock orders every read of a name after
// the call that wrote it.
Mutex& ZoneState() {
  static Mutex zone_state;
  return zone_state;
}

}  // namespace

std::unique_ptr<Clock> Clock::Create() { return std::make_unique<SystemClock>(); }
std::unique_ptr<Sleeper> Sleeper::Create() { return std::make_unique<ThreadSleeper>(); }

CivilTime LocalTime(int64_t unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  const MutexLock lock(ZoneState());
  localtime_r(&t, &tm);
  return FromTm(tm);
}

CivilTime UtcTime(int64_t unix_seconds) {
  time_t t = static_cast<time_t>(unix_seconds);
  struct tm tm {};
  const MutexLock lock(ZoneState());
  gmtime_r(&t, &tm);
  return FromTm(tm);
}

}  // namespace kiro::platform
