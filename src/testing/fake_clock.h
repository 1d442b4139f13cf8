// Test doubles for time: a clock that only moves when told, and a sleeper that
// moves it instead of waiting. Thread-safe.
#ifndef KIRO_TESTING_FAKE_CLOCK_H_
#define KIRO_TESTING_FAKE_CLOCK_H_

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace kiro::testing {

class FakeClock : public platform::Clock, public platform::Sleeper {
 public:
  explicit FakeClock(int64_t start_nanos = 1'600'000'000LL * platform::kNanosPerSecond)
      : now_(start_nanos) {}

  int64_t NowNanos() override {
    std::lock_guard<std::mutex> lock(mu_);
    return now_;
  }

  // Records the pause and moves the clock by it (a pause of zero or less is
  // recorded as asked but does not move the clock). Then calls the hook, if
  // any, outside the lock; a test can use it to stop or hold a task.
  void Sleep(int64_t nanos) override {
    std::function<void(int64_t)> hook;
    {
      std::lock_guard<std::mutex> lock(mu_);
      sleeps_.push_back(nanos);
      if (nanos > 0) now_ += nanos;
      hook = on_sleep_;
    }
    if (hook) hook(nanos);
  }

  void Advance(int64_t nanos) {
    std::lock_guard<std::mutex> lock(mu_);
    now_ += nanos;
  }
  void AdvanceSeconds(int64_t seconds) { Advance(seconds * platform::kNanosPerSecond); }

  std::vector<int64_t> sleeps() const {
    std::lock_guard<std::mutex> lock(mu_);
    return sleeps_;
  }

  void set_on_sleep(std::function<void(int64_t)> hook) {
    std::lock_guard<std::mutex> lock(mu_);
    on_sleep_ = std::move(hook);
  }

 private:
  mutable std::mutex mu_;
  int64_t now_;                            // guarded by mu_
  std::vector<int64_t> sleeps_;            // guarded by mu_
  std::function<void(int64_t)> on_sleep_;  // guarded by mu_
};

}  // namespace kiro::testing

#endif  // KIRO_TESTING_FAKE_CLOCK_H_
