// `CallPacer`: the hard bound on what failures and retries cost in API
// requests, whatever state the agent is in and whatever its address period.
//
// While the service answers, the first attempt of every call goes out at
// once: the work a pass needs (a page or a lookup per node code, an update
// per stale record) is never held back by the bound, however many node codes
// there are. Once an attempt fails (no answer, or an answer that is not a
// success), every later attempt takes a slot first, until an attempt
// succeeds again; a retry of a call always takes one. Slots follow a generic
// cell rate: a burst of kPacerBurst requests, then one every
// kPacerIntervalSeconds; so among the requests an agent in trouble sends, no
// window of 60 seconds holds more than kPacerBurst + 60 /
// kPacerIntervalSeconds of them (30). That is what keeps an agent whose every
// call fails from flooding the account's shared limits.
//
// A pacer that waits (the agent) holds the request until its slot; one that
// refuses (a single round, which must end within its own bound) fails the
// request at once instead, and the round leaves the rest for a later run.
//
// One per process, shared by every client; thread-safe. The waiting is done
// by the injected sleeper, the decision by the pure `PacerWait`.
#ifndef KIRO_DNSAPI_CALL_PACER_H_
#define KIRO_DNSAPI_CALL_PACER_H_

#include <cstdint>

#include "base/error.h"
#include "base/mutex.h"
#include "platform/clock.h"

namespace kiro::dnsapi {

inline constexpr int64_t kPacerBurst = 20;
inline constexpr int64_t kPacerIntervalSeconds = 6;

// The client's error code of a request the bound refused.
inline constexpr char kRequestBoundCode[] = "SDK.RequestBound";

// Nanoseconds to wait before a request at `now`, given the theoretical
// arrival time `tat` of the next slot; zero or less: send now.
int64_t PacerWait(int64_t tat, int64_t now);

// The theoretical arrival time after a request sent at `now`.
int64_t PacerAfterSend(int64_t tat, int64_t now);

// The error of a request that a refusing pacer did not let out.
Error RequestBoundError();

// Whether `error` is RequestBoundError's.
bool IsRequestBound(const Error& error);

class CallPacer {
 public:
  enum class Mode { kWaits, kRefuses };

  // Neither is owned; both must outlive the pacer.
  CallPacer(platform::Clock& clock, platform::Sleeper& sleeper, Mode mode = Mode::kWaits)
      : clock_(clock), sleeper_(sleeper), mode_(mode) {}

  // Returns true once the attempt may be sent, having taken its slot where
  // it needs one; `retry` tells an attempt after the call's first. A
  // refusing pacer returns false instead of waiting.
  bool Acquire(bool retry) EXCLUDES(mu_);

  // The outcome of an attempt that was sent: whether it was answered with
  // success.
  void Outcome(bool succeeded) EXCLUDES(mu_);

 private:
  platform::Clock& clock_;
  platform::Sleeper& sleeper_;
  const Mode mode_;
  Mutex mu_;
  int64_t tat_ GUARDED_BY(mu_) = 0;
  bool failing_ GUARDED_BY(mu_) = false;  // the last attempt's outcome was a failure
};

}  // namespace kiro::dnsapi

#endif  // KIRO_DNSAPI_CALL_PACER_H_
