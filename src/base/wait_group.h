// A count that one task arms and others wait on until it reaches zero.
// Thread-safe.
#ifndef KIRO_BASE_WAIT_GROUP_H_
#define KIRO_BASE_WAIT_GROUP_H_

#include "base/mutex.h"

namespace kiro {

class WaitGroup {
 public:
  void Add(int n) EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    count_ += n;
    if (count_ <= 0) zero_.NotifyAll();
  }
  void Done() EXCLUDES(mu_) { Add(-1); }
  void Wait() EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    while (count_ > 0) zero_.Wait(mu_);
  }

 private:
  Mutex mu_;
  CondVar zero_;
  int count_ GUARDED_BY(mu_) = 0;
};

}  // namespace kiro

#endif  // KIRO_BASE_WAIT_GROUP_H_
