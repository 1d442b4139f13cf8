#include "base/logger.h"

#include <cstdio>

namespace kiro {

void Logger::Print(std::initializer_list<std::string_view> operands) {
  std::string body;
  bool first = true;
  for (std::string_view op : operands) {
    if (!first) body.push_back(' ');
    body.append(op);
    first = false;
  }
  Emit(std::move(body));
}

void Logger::Line(std::string_view text) { Emit(std::string(text)); }

void Logger::Emit(std::string body) {
  const int64_t seconds = clock_.NowNanos() / platform::kNanosPerSecond;
  const platform::CivilTime t = platform::LocalTime(seconds);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  std::string line = stamp;
  line += body;
  if (line.back() != '\n') line.push_back('\n');
  sink_.Write(line);
}

}  // namespace kiro
