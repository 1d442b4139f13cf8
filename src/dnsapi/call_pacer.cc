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

Error RequestBoundError() {
  return Error::ApiClient(kRequestBoundCode,
                          "The bound on this run's API requests after failures is reached; the "
                          "calls left are not sent.");
}

bool IsRequestBound(const Error& error) {
  return error.kind() == Error::Kind::kApiClient && error.code() == kRequestBoundCode;
}

bool CallPacer::Acquire(bool retry) {
  for (;;) {
    int64_t wait = 0;
    {
      const MutexLock lock(mu_);
      if (!retry && !failing_) return true;
      const int64_t now = clock_.NowNanos();
      wait = PacerWait(tat_, now);
      if (wait <= 0) {
        tat_ = PacerAfterSend(tat_, now);
        return true;
      }
    }
    if (mode_ == Mode::kRefuses) return false;
    sleeper_.Sleep(wait);
  }
}

void CallPacer::Outcome(bool succeeded) {
  const MutexLock lock(mu_);
  failing_ = !succeeded;
}

}  // namespace kiro::dnsapi
