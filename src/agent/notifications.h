// The notifications of a run (-hook, -webhook): the notifier with its
// channels, built from the flags and the start configuration, and the
// record operations that tell it their events.
#ifndef KIRO_AGENT_NOTIFICATIONS_H_
#define KIRO_AGENT_NOTIFICATIONS_H_

#include <chrono>
#include <memory>

#include "agent/record_events.h"
#include "agent/run.h"
#include "agent/status_board.h"
#include "base/event.h"
#include "notify/notifier.h"
#include "platform/http_transport.h"
#include "records/record_service.h"

namespace kiro {

// How long -once waits, after its round, for its events to be delivered.
inline constexpr std::chrono::milliseconds kOnceDeliveryBound{60'000};

// What a run holds for its notifications; destroyed, it delivers nothing
// more (notify/notifier.h).
class Notifications {
 public:
  // The channels the flags ask for, counted on `board` when there is one.
  // `root` and `board` must outlive this object.
  Notifications(const AgentRoot& root, StatusBoard* board);

  // Whether any channel was asked for.
  bool on() const { return notifier_ != nullptr; }
  // Where the tasks post their events; empty when nothing is asked for.
  EventSink sink();
  // `service`, telling its events when a channel was asked for; `service`
  // must outlive this object.
  records::RecordService& Watching(records::RecordService& service);
  // Waits for the queued events to be delivered, `bound` at most; logs what
  // is left undelivered.
  void Drain(std::chrono::milliseconds bound);

 private:
  const AgentRoot& root_;
  std::unique_ptr<platform::HttpTransport> transport_;
  std::unique_ptr<notify::Notifier> notifier_;
  std::unique_ptr<EventingRecordService> watching_;
};

}  // namespace kiro

#endif  // KIRO_AGENT_NOTIFICATIONS_H_
