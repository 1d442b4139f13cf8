#include "platform/wakeable_sleeper.h"

#include <chrono>

namespace kiro::platform {

void WakeableSleeper::Sleep(int64_t nanos) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(nanos);
  const MutexLock lock(mu_);
  while (!pending_ && nanos > 0 && woken_.WaitUntil(mu_, deadline)) {
  }
  pending_ = false;
}

void WakeableSleeper::Wake() {
  const MutexLock lock(mu_);
  pending_ = true;
  woken_.NotifyAll();
}

}  // namespace kiro::platform
