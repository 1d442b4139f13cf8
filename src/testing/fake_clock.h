// Test doubles for time: a clock that only moves when told, and a sleeper that
// moves it instead of waiting. Thread-safe.
#ifndef KIRO_TESTING_FAKE_CLOCK_H_
#define KIRO_TESTING_FAKE_CLOCK_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "base/mutex.h"
#include "platform/clock.h"

namespace kiro::testing {

class FakeClock : public platform::Clock, public platform::Sleeper {
 public:
  explicit FakeClock(int64_t start_nanos = 1'600'000'000LL * platform::kNanosPerSecond)
      : now_(start_nanos) {}

  int64_t NowNanos() override EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    return now_;
  }

  // Records the pause and moves the clock by it (a pause of zero or less is
  // recorded as asked but does not move the clock). Then calls the hook, if
  // any, outside the lock; a test can use it to stop or hold a task.
  void Sleep(int64_t nanos) override EXCLUDES(mu_) {
    std::function<void(int64_t)> hook;
    {
      const MutexLock lock(mu_);
      sleeps_.push_back(nanos);
      if (nanos > 0) now_ += nanos;
      hook = on_sleep_;
    }
    if (hook) hook(nanos);
  }

  void Advance(int64_t nanos) EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    now_ += nanos;
  }
  void AdvanceSeconds(int64_t seconds) { Advance(seconds * platform::kNanosPerSecond); }

  std::vector<int64_t> sleeps() const EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    return sleeps_;
  }

  void set_on_sleep(std::function<void(int64_t)> hook) EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    on_sleep_ = std::move(hook);
  }

 private:
  mutable Mutex mu_;
  int64_t now_ GUARDED_BY(mu_);
  std::vector<int64_t> sleeps_ GUARDED_BY(mu_);
  std::function<void(int64_t)> on_sleep_ GUARDED_BY(mu_);
};

}  // namespace kiro::testing

#endif  // KIRO_TESTING_FAKE_CLOCK_H_
