#include "base/logger.h"

#include <string>
#include <string_view>

namespace kiro {

void Logger::Print(std::initializer_list<std::string_view> operands) {
  std::string body;
  bool first = true;
  for (std::string_view op : operands) {
    if (!first) body.push_back(' ');
    body.append(op);
    first = false;
  }
  Emit(body);
}

void Logger::Line(std::string_view text) { Emit(text); }

void Logger::Emit(std::string_view body) {
  std::string line = clock_.LogStamp();
  line.push_back(' ');
  line += body;
  if (line.back() != '\n') line.push_back('\n');
  sink_.Write(line);
}

}  // namespace kiro
