// A line sink that keeps what it is given, for tests of log and trace output.
#ifndef KIRO_TESTING_LOG_CAPTURE_H_
#define KIRO_TESTING_LOG_CAPTURE_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/line_sink.h"
#include "base/mutex.h"

namespace kiro::testing {

class LogCapture : public LineSink {
 public:
  void Write(std::string_view line) override EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    lines_.emplace_back(line);
  }

  // Whole lines as written, time stamp included.
  std::vector<std::string> lines() const EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    return lines_;
  }

  // Lines without the log's "YYYY/MM/DD hh:mm:ss " prefix and without the
  // trailing line end.
  std::vector<std::string> bodies() const EXCLUDES(mu_) {
    std::vector<std::string> out;
    for (const std::string& l : lines()) {
      std::string b = l.size() >= 20 ? l.substr(20) : l;
      if (!b.empty() && b.back() == '\n') b.pop_back();
      out.push_back(b);
    }
    return out;
  }

  void Clear() EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    lines_.clear();
  }

 private:
  mutable Mutex mu_;
  std::vector<std::string> lines_ GUARDED_BY(mu_);
};

}  // namespace kiro::testing

#endif  // KIRO_TESTING_LOG_CAPTURE_H_
