// A sleeper whose pause a notice can end early: the address checker of a
// network interface pauses on one, and the system's notice of an address
// change wakes it, so the change is probed at once instead of at the end of
// the pause.
#ifndef KIRO_PLATFORM_WAKEABLE_SLEEPER_H_
#define KIRO_PLATFORM_WAKEABLE_SLEEPER_H_

#include <cstdint>

#include "base/mutex.h"
#include "platform/clock.h"

namespace kiro::platform {

// Thread-safe: one thread pauses, any other wakes it.
class WakeableSleeper : public Sleeper {
 public:
  // Pauses for `nanos` (zero or less: not at all), or until Wake. A Wake
  // while no pause runs is kept for the next pause, which then ends at once,
  // so a notice that comes while the sleeper's owner is busy is not lost.
  // Every pause, however it ends, uses up the notices kept until then.
  void Sleep(int64_t nanos) override EXCLUDES(mu_);

  // Ends the pause that runs, or the next one.
  void Wake() EXCLUDES(mu_);

 private:
  Mutex mu_;
  CondVar woken_;
  bool pending_ GUARDED_BY(mu_) = false;
};

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_WAKEABLE_SLEEPER_H_
