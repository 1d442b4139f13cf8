// Where finished lines of text go: the log, the API trace, the banner.
#ifndef KIRO_BASE_LINE_SINK_H_
#define KIRO_BASE_LINE_SINK_H_

#include <string_view>

namespace kiro {

// Write must take the whole line in one piece and be safe to call from
// several threads at once.
class LineSink {
 public:
  virtual ~LineSink() = default;
  virtual void Write(std::string_view line) = 0;
};

}  // namespace kiro

#endif  // KIRO_BASE_LINE_SINK_H_
