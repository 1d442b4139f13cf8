// Events told before anyone can deliver them: a build's start tells of its
// own installation or of a rollback before the run's notifier exists. They
// are held, in order, until the notifier is attached, then handed over;
// from then on every event goes straight through.
#ifndef KIRO_NOTIFY_PENDING_EVENTS_H_
#define KIRO_NOTIFY_PENDING_EVENTS_H_

#include <vector>

#include "base/event.h"
#include "base/mutex.h"

namespace kiro::notify {

class PendingEvents {
 public:
  // Holds at most this many; later ones are dropped until attached.
  static constexpr size_t kMaxHeld = 16;

  // Where events are told; this object must outlive it.
  EventSink Sink();
  // Hands the held events to `sink`, in order, and every later one. An
  // empty sink (nobody listens) drops them.
  void Attach(EventSink sink) EXCLUDES(mu_);

 private:
  void Tell(Event event) EXCLUDES(mu_);

  Mutex mu_;
  bool attached_ GUARDED_BY(mu_) = false;
  EventSink sink_ GUARDED_BY(mu_);
  std::vector<Event> held_ GUARDED_BY(mu_);
};

}  // namespace kiro::notify

#endif  // KIRO_NOTIFY_PENDING_EVENTS_H_
