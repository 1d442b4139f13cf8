// A line sink that takes a line only when the test lets it, standing for a
// standard stream that nobody reads: Write waits for a permit. Thread-safe.
#ifndef KIRO_TESTING_HELD_SINK_H_
#define KIRO_TESTING_HELD_SINK_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/line_sink.h"

namespace kiro::testing {

class HeldSink : public LineSink {
 public:
  void Write(std::string_view line) override {
    std::unique_lock<std::mutex> lock(mu_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return permits_ > 0; });
    --permits_;
    --waiting_;
    lines_.emplace_back(line);
    changed_.notify_all();
  }

  // Lets `n` more lines through.
  void Permit(size_t n) {
    std::lock_guard<std::mutex> lock(mu_);
    permits_ += n;
    changed_.notify_all();
  }
  // Lets every line through from now on.
  void Open() { Permit(std::numeric_limits<size_t>::max() / 2); }

  // Waits (at most 10 s) until a writer is held in Write after `taken`
  // lines went through. False when that did not happen.
  bool AwaitHeld(size_t taken) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return waiting_ > 0 && lines_.size() == taken; });
  }

  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  size_t permits_ = 0;              // guarded by mu_
  size_t waiting_ = 0;              // guarded by mu_
  std::vector<std::string> lines_;  // guarded by mu_
};

}  // namespace kiro::testing

#endif  // KIRO_TESTING_HELD_SINK_H_
