// A first-in first-out queue with a fixed capacity, for handing values from
// one task to another. Send waits while the queue is full; SendLatest never
// waits, dropping the oldest value not taken yet to make room; Receive waits
// while the queue is empty. After Close, sending does nothing and Receive
// drains what is left, then reports the end. Thread-safe.
#ifndef KIRO_BASE_CHANNEL_H_
#define KIRO_BASE_CHANNEL_H_

#include <cstddef>
#include <deque>
#include <optional>
#include <utility>

#include "base/mutex.h"

namespace kiro {

template <typename T>
class Channel {
 public:
  explicit Channel(size_t capacity) : capacity_(capacity) {}

  // Waits for room, then queues the value. Returns false if the channel was
  // closed, in which case the value is dropped.
  bool Send(T value) EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    while (!closed_ && queue_.size() >= capacity_) room_.Wait(mu_);
    if (closed_) return false;
    queue_.push_back(std::move(value));
    ready_.NotifyOne();
    return true;
  }

  // Queues the value at once: when the queue is full, the oldest value not
  // taken yet is dropped for it, so a sender of ever newer values never
  // waits for the receiver. Returns false if the channel was closed, in
  // which case the value is dropped.
  bool SendLatest(T value) EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    if (closed_) return false;
    if (queue_.size() >= capacity_ && !queue_.empty()) queue_.pop_front();
    queue_.push_back(std::move(value));
    ready_.NotifyOne();
    return true;
  }

  // Waits for a value. Empty once the channel is closed and drained.
  std::optional<T> Receive() EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    while (!closed_ && queue_.empty()) ready_.Wait(mu_);
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    room_.NotifyOne();
    return value;
  }

  // A value if one is queued now; never waits.
  std::optional<T> TryReceive() EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    if (queue_.empty()) return std::nullopt;
    T value = std::move(queue_.front());
    queue_.pop_front();
    room_.NotifyOne();
    return value;
  }

  void Close() EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    closed_ = true;
    ready_.NotifyAll();
    room_.NotifyAll();
  }

  size_t Size() const EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    return queue_.size();
  }

 private:
  const size_t capacity_;
  mutable Mutex mu_;
  CondVar room_;
  CondVar ready_;
  std::deque<T> queue_ GUARDED_BY(mu_);
  bool closed_ GUARDED_BY(mu_) = false;
};

}  // namespace kiro

#endif  // KIRO_BASE_CHANNEL_H_
