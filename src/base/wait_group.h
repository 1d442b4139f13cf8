// A count that one task arms and others wait on until it reaches zero.
// Thread-safe.
#ifndef KIRO_BASE_WAIT_GROUP_H_
#define KIRO_BASE_WAIT_GROUP_H_

#include <condition_variable>
#include <mutex>

namespace kiro {

class WaitGroup {
 public:
  void Add(int n) {
    std::lock_guard<std::mutex> lock(mu_);
    count_ += n;
    if (count_ <= 0) zero_.notify_all();
  }
  void Done() { Add(-1); }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    zero_.wait(lock, [&] { return count_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable zero_;
  int count_ = 0;  // guarded by mu_
};

}  // namespace kiro

#endif  // KIRO_BASE_WAIT_GROUP_H_
