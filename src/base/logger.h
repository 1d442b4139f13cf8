// The log: one logger, lines to standard error. Each line starts with the
// local date and time ("2006/01/02 15:04:05") and a blank. A plain line joins
// its operands with single blanks (an empty operand shows as two blanks); a
// formatted line is written as given. A line end is added when missing.
//
// Every line reaches the sink in one Write, so lines of concurrent tasks
// never interleave. Thread-safe.
#ifndef KIRO_BASE_LOGGER_H_
#define KIRO_BASE_LOGGER_H_

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/line_sink.h"
#include "base/log_clock.h"

namespace kiro {

class Logger {
 public:
  // Neither is owned; both must outlive the logger.
  Logger(LogClock& clock, LineSink& sink) : clock_(clock), sink_(sink) {}

  // Plain line: operands joined by single blanks.
  void Print(std::initializer_list<std::string_view> operands);
  // Formatted line: written as given.
  void Line(std::string_view text);

 private:
  void Emit(std::string_view body);

  LogClock& clock_;
  LineSink& sink_;
};

}  // namespace kiro

#endif  // KIRO_BASE_LOGGER_H_
