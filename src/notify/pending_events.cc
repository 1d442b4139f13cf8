#include "notify/pending_events.h"

#include <utility>

namespace kiro::notify {

EventSink PendingEvents::Sink() {
  return [this](Event event) { Tell(std::move(event)); };
}

void PendingEvents::Attach(EventSink sink) {
  const MutexLock lock(mu_);
  attached_ = true;
  sink_ = std::move(sink);
  // Posting never blocks (a notifier's sink), so the held events go under
  // the lock, ahead of any told meanwhile.
  if (sink_) {
    for (Event& event : held_) sink_(std::move(event));
  }
  held_.clear();
}

void PendingEvents::Tell(Event event) {
  const MutexLock lock(mu_);
  if (!attached_) {
    if (held_.size() < kMaxHeld) held_.push_back(std::move(event));
    return;
  }
  if (sink_) sink_(std::move(event));
}

}  // namespace kiro::notify
