#include "dnsapi/call_pacer.h"

#include <algorithm>

namespace kiro::dnsapi {
namespace {

constexpr int64_t kInterval = kPacerIntervalSeconds * platform::kNanosPerSecond;
// How far ahead of `now` the next slot may lie and a request still go out.
constexpr int64_t kTolerance = (kPacerBurst - 1) * kInterval;

}  // namespace

int64_t PacerWait(int64_t tat, int64_t now) { return tat - kTolerance - now; }

int64_t PacerAfterSend(int64_t tat, int64_t now) { return std::max(tat, now) + kInterval; }

void CallPacer::Acquire() {
  for (;;) {
    int64_t wait = 0;
    {
      const MutexLock lock(mu_);
      const int64_t now = clock_.NowNanos();
      wait = PacerWait(tat_, now);
      if (wait <= 0) {
        tat_ = PacerAfterSend(tat_, now);
        return;
      }
    }
    sleeper_.Sleep(wait);
  }
}

}  // namespace kiro::dnsapi
