// A line sink that takes a line only when the test lets it, standing for a
// standard stream that nobody reads: Write waits for a permit. Thread-safe.
#ifndef KIRO_TESTING_HELD_SINK_H_
#define KIRO_TESTING_HELD_SINK_H_

#include <chrono>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/line_sink.h"
#include "base/mutex.h"

namespace kiro::testing {

class HeldSink : public LineSink {
 public:
  void Write(std::string_view line) override EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    ++waiting_;
    changed_.NotifyAll();
    while (permits_ == 0) changed_.Wait(mu_);
    --permits_;
    --waiting_;
    lines_.emplace_back(line);
    changed_.NotifyAll();
  }

  // Lets `n` more lines through.
  void Permit(size_t n) EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    permits_ += n;
    changed_.NotifyAll();
  }
  // Lets every line through from now on.
  void Open() EXCLUDES(mu_) { Permit(std::numeric_limits<size_t>::max() / 2); }

  // Waits (at most 10 s) until a writer is held in Write after `taken`
  // lines went through. False when that did not happen.
  bool AwaitHeld(size_t taken) EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!HeldAfter(taken)) {
      if (!changed_.WaitUntil(mu_, deadline)) return HeldAfter(taken);
    }
    return true;
  }

  std::vector<std::string> lines() const EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    return lines_;
  }

 private:
  bool HeldAfter(size_t taken) const REQUIRES(mu_) {
    return waiting_ > 0 && lines_.size() == taken;
  }

  mutable Mutex mu_;
  CondVar changed_;
  size_t permits_ GUARDED_BY(mu_) = 0;
  size_t waiting_ GUARDED_BY(mu_) = 0;
  std::vector<std::string> lines_ GUARDED_BY(mu_);
};

}  // namespace kiro::testing

#endif  // KIRO_TESTING_HELD_SINK_H_
