// The time a log line is stamped with. The platform's clocks provide it
// (platform/clock.h), so the logger needs nothing below it.
#ifndef KIRO_BASE_LOG_CLOCK_H_
#define KIRO_BASE_LOG_CLOCK_H_

#include <string>

namespace kiro {

class LogClock {
 public:
  virtual ~LogClock() = default;
  // The local date and time now, to the second: "2006/01/02 15:04:05".
  virtual std::string LogStamp() = 0;
};

}  // namespace kiro

#endif  // KIRO_BASE_LOG_CLOCK_H_
