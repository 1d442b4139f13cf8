#include "agent/record_events.h"

#include "records/dns_rec.h"
#include "records/operator_hint.h"

namespace kiro {
namespace {

bool IsNodeType(const std::string& type) {
  return type == records::kNodeRecordType || type == records::kNodeRecordType6;
}

// Answers that leave the record as the task wanted it, or that the call
// itself sends again.
bool CountsAsDone(const Error& err) {
  if (err.ok()) return true;
  const records::ServiceAnswer answer = records::ClassifyAnswer(err);
  return answer == records::ServiceAnswer::kDuplicate || answer == records::ServiceAnswer::kBusy;
}

// The error in the one line an event's sentence has room for: the service's
// code and message, or the text with its line breaks joined.
std::string OneLine(const Error& err) {
  if (err.kind() == Error::Kind::kApiServer) {
    return err.server().code + ": " + err.server().message;
  }
  std::string text = err.Text();
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
    text.replace(at, 1, "; ");
  }
  return text;
}

}  // namespace

EventingRecordService::EventingRecordService(records::RecordService& inner, EventSink sink,
                                             platform::Clock& clock, std::string zone)
    : inner_(inner), sink_(std::move(sink)), clock_(clock), zone_(std::move(zone)) {}

Event EventingRecordService::Make(const char* name, const RecordKey& key) const {
  return Event{.name = name,
               .record = key.first,
               .type = key.second,
               .unix_seconds = clock_.NowNanos() / platform::kNanosPerSecond};
}

Result<records::ZonePage> EventingRecordService::DnsList(const std::string& domain, int64_t page) {
  Result<records::ZonePage> listed = inner_.DnsList(domain, page);
  if (listed.ok()) Remember(listed.value().records);
  return listed;
}

Result<std::vector<records::DnsRec>> EventingRecordService::DnsLookup(const std::string& domain,
                                                                      const std::string& code,
                                                                      bool with_aaaa) {
  Result<std::vector<records::DnsRec>> found = inner_.DnsLookup(domain, code, with_aaaa);
  if (found.ok()) Remember(found.value());
  const Error err = found.ok() ? Error() : found.error();
  std::vector<Event> events;
  {
    const MutexLock lock(mu_);
    Outcome({code + "." + domain, records::kNodeRecordType}, err, "", events);
    if (with_aaaa) Outcome({code + "." + domain, records::kNodeRecordType6}, err, "", events);
  }
  Post(std::move(events));
  return found;
}

Error EventingRecordService::DnsAddRec(records::DnsRec& rec) {
  Error err = inner_.DnsAddRec(rec);
  const RecordKey key{rec.RR + "." + rec.Dom, rec.Type};
  std::vector<Event> events;
  {
    const MutexLock lock(mu_);
    if (err.ok()) {
      values_[rec.RecId] = rec.Val;
      Event created = Make(kEventCreated, key);
      created.new_value = rec.Val;
      created.text = "kiro created the " + rec.Type + " record " + key.first + " with " + rec.Val;
      events.push_back(std::move(created));
    }
    Outcome(key, err, rec.Val, events);
  }
  Post(std::move(events));
  return err;
}

Error EventingRecordService::DnsUpdate(const records::DnsRec& rec) {
  Error err = inner_.DnsUpdate(rec);
  const RecordKey key{rec.RR + "." + rec.Dom, rec.Type};
  std::vector<Event> events;
  {
    const MutexLock lock(mu_);
    if (err.ok()) {
      std::string& held = values_[rec.RecId];
      Event updated = Make(kEventUpdated, key);
      updated.old_value = held;
      updated.new_value = rec.Val;
      updated.text = "kiro pointed the " + rec.Type + " record " + key.first + " at " + rec.Val +
                     (held.empty() ? std::string() : " (it held " + held + ")");
      events.push_back(std::move(updated));
      held = rec.Val;
    }
    Outcome(key, err, rec.Val, events);
  }
  Post(std::move(events));
  return err;
}

void EventingRecordService::Remember(const std::vector<records::DnsRec>& recs) {
  const MutexLock lock(mu_);
  for (const records::DnsRec& rec : recs) {
    if (IsNodeType(rec.Type) && !rec.RecId.empty()) values_[rec.RecId] = rec.Val;
  }
}

void EventingRecordService::Outcome(const RecordKey& key, const Error& err,
                                    const std::string& wanted, std::vector<Event>& events) {
  bool& failing = failing_[key];
  if (CountsAsDone(err)) {
    if (failing) {
      Event recovered = Make(kEventRecovered, key);
      recovered.new_value = wanted;
      recovered.text = "kiro reaches the " + key.second + " record " + key.first + " again";
      events.push_back(std::move(recovered));
    }
    failing = false;
    return;
  }
  if (!failing) {
    Event started = Make(kEventFailing, key);
    started.new_value = wanted;
    started.error = err.Text();
    started.text =
        "kiro cannot keep the " + key.second + " record " + key.first + ": " + OneLine(err);
    events.push_back(std::move(started));
  }
  failing = true;
  if (const std::optional<records::OperatorCause> cause = records::OperatorCauseOf(err)) {
    const int64_t now = clock_.NowNanos();
    const auto last = refused_at_.find(*cause);
    if (records::HintDue(last == refused_at_.end() ? std::nullopt : std::optional(last->second),
                         now)) {
      refused_at_[*cause] = now;
      Event refused = Make(kEventRefused, key);
      refused.new_value = wanted;
      refused.error = err.Text();
      refused.text = records::OperatorHintLine(*cause, zone_);
      events.push_back(std::move(refused));
    }
  }
}

void EventingRecordService::Post(std::vector<Event> events) {
  for (Event& event : events) sink_(std::move(event));
}

}  // namespace kiro
