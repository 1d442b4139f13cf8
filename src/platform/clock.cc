#include <cstdio>

#include "platform/clock.h"

namespace kiro::platform {

std::string Clock::LogStamp() {
  const CivilTime t = LocalTime(NowNanos() / kNanosPerSecond);
  char stamp[32];
  (void)std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day,
                      t.hour, t.minute, t.second);
  return stamp;
}

}  // namespace kiro::platform
