// The notifier: takes the events the tasks make and delivers each, in
// order, to every channel the operator asked for (-hook, -webhook), on a
// thread of its own, so that no task ever waits for a receiver.
//
// Events pass through a bounded queue. Posting never blocks: when the queue
// is full the event is dropped and counted; the count goes with the next
// delivery (as "dropped") and into one log line. One delivery runs at a
// time, and each channel bounds its own (the hook's run time, the webhook's
// time-outs and tries). A delivery that fails is one log line:
//   notify: <channel's text of the failure>
// and counted; a delivery is never tried again after its channel gave up.
#ifndef KIRO_NOTIFY_NOTIFIER_H_
#define KIRO_NOTIFY_NOTIFIER_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/event.h"
#include "base/logger.h"
#include "base/mutex.h"

namespace kiro::notify {

// One way out: the hook, or the webhook.
class EventChannel {
 public:
  virtual ~EventChannel() = default;
  // "hook" or "webhook": the label of its counts in the status file.
  virtual const char* name() const = 0;
  // Delivers `event`, `dropped` events having been lost before it; an error
  // (its text for the log, naming the channel) when the channel gave up.
  virtual Error Deliver(const Event& event, uint64_t dropped) = 0;
};

// Told of every delivery: the channel's name and whether it delivered.
using DeliveryReport = std::function<void(const std::string& channel, bool delivered)>;

class Notifier {
 public:
  static constexpr size_t kQueueCapacity = 64;

  // Starts the delivery thread. `log` must outlive the notifier; `report`
  // may be empty.
  Notifier(std::vector<std::unique_ptr<EventChannel>> channels, Logger& log,
           DeliveryReport report = {}, size_t capacity = kQueueCapacity);
  // Delivers nothing more: what is queued is left, the delivery under way
  // is finished, and the thread joined.
  ~Notifier();

  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Queues `event`, or drops and counts it when the queue is full. Never
  // blocks on a delivery; safe from any thread.
  void Post(Event event) EXCLUDES(mu_);
  // Post, as an EventSink; the notifier must outlive it.
  EventSink Sink();

  // Waits until every queued event has been delivered, `bound` at most.
  // Gives the number of events still queued or under way (0: all done).
  size_t Drain(std::chrono::milliseconds bound) EXCLUDES(mu_);

 private:
  void Run() EXCLUDES(mu_);

  const std::vector<std::unique_ptr<EventChannel>> channels_;
  Logger& log_;
  const DeliveryReport report_;
  const size_t capacity_;
  Mutex mu_;
  CondVar changed_;
  std::deque<Event> queue_ GUARDED_BY(mu_);
  bool busy_ GUARDED_BY(mu_) = false;  // a delivery is under way
  bool closed_ GUARDED_BY(mu_) = false;
  uint64_t dropped_ GUARDED_BY(mu_) = 0;  // since the last delivery began
  std::thread thread_;
};

}  // namespace kiro::notify

#endif  // KIRO_NOTIFY_NOTIFIER_H_
