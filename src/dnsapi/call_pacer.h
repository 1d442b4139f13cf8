// `CallPacer`: the hard bound on the API requests one agent sends, whatever
// state it is in and whatever its address period.
//
// Every attempt of every API call (the location lookup's included) takes a
// slot first. Slots follow a generic cell rate: a burst of kPacerBurst
// requests, then one every kPacerIntervalSeconds; so no window of 60 seconds
// holds more than kPacerBurst + 60 / kPacerIntervalSeconds requests (30). An
// agent in good health never meets the bound: a pass costs one or two calls
// (each with an endpoint lookup while the location service gives no answer)
// and an address change one call per node code. It is what keeps an agent
// whose every call fails, or whose address flaps every second, from flooding
// the account's shared limits.
//
// One per process, shared by every client; thread-safe. The waiting is done
// by the injected sleeper, the decision by the pure `PacerWait`.
#ifndef KIRO_DNSAPI_CALL_PACER_H_
#define KIRO_DNSAPI_CALL_PACER_H_

#include <cstdint>

#include "base/mutex.h"
#include "platform/clock.h"

namespace kiro::dnsapi {

inline constexpr int64_t kPacerBurst = 20;
inline constexpr int64_t kPacerIntervalSeconds = 6;

// Nanoseconds to wait before a request at `now`, given the theoretical
// arrival time `tat` of the next slot; zero or less: send now.
int64_t PacerWait(int64_t tat, int64_t now);

// The theoretical arrival time after a request sent at `now`.
int64_t PacerAfterSend(int64_t tat, int64_t now);

class CallPacer {
 public:
  // Neither is owned; both must outlive the pacer.
  CallPacer(platform::Clock& clock, platform::Sleeper& sleeper)
      : clock_(clock), sleeper_(sleeper) {}

  // Returns once a request may be sent, having taken its slot.
  void Acquire() EXCLUDES(mu_);

 private:
  platform::Clock& clock_;
  platform::Sleeper& sleeper_;
  Mutex mu_;
  int64_t tat_ GUARDED_BY(mu_) = 0;
};

}  // namespace kiro::dnsapi

#endif  // KIRO_DNSAPI_CALL_PACER_H_
