/*
 * Hands events from posting threads to one delivery thread through a queue under a mutex. A single
 * condition variable serves both the delivery thread, waiting for work, and callers waiting for
 * the queue to drain, hence NotifyAll throughout.
 */
#include "notify/notifier.h"

#include <utility>

namespace kiro::notify {

Notifier::Notifier(std::vector<std::unique_ptr<EventChannel>> channels, Logger& log,
                   DeliveryReport report, size_t capacity)
    : channels_(std::move(channels)),
      log_(log),
      report_(std::move(report)),
      capacity_(capacity),
      thread_([this] { Run(); }) {}

Notifier::~Notifier() {
  {
    const MutexLock lock(mu_);
    closed_ = true;
  }
  changed_.NotifyAll();
  thread_.join();
}

void Notifier::Post(Event event) {
  {
    const MutexLock lock(mu_);
    if (closed_) return;
    // The event under way has left the queue and takes no room.
    if (queue_.size() >= capacity_) {
      ++dropped_;
      return;
    }
    queue_.push_back(std::move(event));
  }
  changed_.NotifyAll();
}

EventSink Notifier::Sink() {
  return [this](Event event) { Post(std::move(event)); };
}

size_t Notifier::Drain(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  const MutexLock lock(mu_);
  while (!queue_.empty() || busy_) {
    if (!changed_.WaitUntil(mu_, deadline)) break;
  }
  return queue_.size() + (busy_ ? 1 : 0);
}

void Notifier::Run() {
  for (;;) {
    Event event;
    uint64_t dropped = 0;
    {
      const MutexLock lock(mu_);
      while (queue_.empty() && !closed_) changed_.Wait(mu_);
      // Closing wins over queued events, which are left undelivered.
      if (closed_) return;
      event = std::move(queue_.front());
      queue_.pop_front();
      // Taken and reset under one lock, so each drop is reported once.
      dropped = dropped_;
      dropped_ = 0;
      // Set under the same lock as the pop, or Drain could see an empty queue and return too
      // early.
      busy_ = true;
    }
    if (dropped > 0) {
      log_.Print({"notify:", std::to_string(dropped), "events dropped: the queue was full"});
    }
    for (const std::unique_ptr<EventChannel>& channel : channels_) {
      const Error err = channel->Deliver(event, dropped);
      if (!err.ok()) log_.Print({"notify:", err.Text()});
      if (report_) report_(channel->name(), err.ok());
    }
    {
      const MutexLock lock(mu_);
      busy_ = false;
    }
    changed_.NotifyAll();
  }
}

}  // namespace kiro::notify
