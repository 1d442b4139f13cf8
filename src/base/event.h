// What kiro tells someone of (-hook, -webhook): one event, as a set of
// fields. The tasks that see something happen make the event; the notifier
// (agent/notifier.h) delivers it without ever holding the task up.
#ifndef KIRO_BASE_EVENT_H_
#define KIRO_BASE_EVENT_H_

#include <cstdint>
#include <functional>
#include <string>

namespace kiro {

// The event names, fixed: hooks and webhook receivers match on them.
inline constexpr const char* kEventCreated = "created";
inline constexpr const char* kEventUpdated = "updated";
inline constexpr const char* kEventFailing = "failing";
inline constexpr const char* kEventRecovered = "recovered";
inline constexpr const char* kEventRefused = "refused";
inline constexpr const char* kEventInstalled = "installed";
inline constexpr const char* kEventRolledBack = "rolled-back";

struct Event {
  std::string name;  // one of the names above
  // The record's name ("web1.example.com") and type ("A", "AAAA"); empty
  // when the event is not about a record.
  std::string record = {};
  std::string type = {};
  std::string old_value = {};
  std::string new_value = {};
  std::string error = {};  // the error's text; empty when none
  int64_t unix_seconds = 0;
  std::string text = {};  // one sentence a person can read
};

// Takes an event for delivery; never blocks for long and never fails. An
// empty sink: nobody listens.
using EventSink = std::function<void(Event)>;

}  // namespace kiro

#endif  // KIRO_BASE_EVENT_H_
