// The events of the node records (base/event.h), told by watching the record
// operations: a record created, a record updated (with the value it held), a
// record that starts failing (the first failed call about it after
// success, not every retry), a record that recovered, and a refusal only the
// operator can mend (at most once an hour per cause, as the log's hint).
//
// Answers the tasks count as done are no failure: a duplicate (the record
// already holds the value, or exists), and a busy answer, which the call
// sends again itself. A failed listing concerns no record of its own: the
// calls about each record that follow tell.
#ifndef KIRO_AGENT_RECORD_EVENTS_H_
#define KIRO_AGENT_RECORD_EVENTS_H_

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/event.h"
#include "base/mutex.h"
#include "platform/clock.h"
#include "records/record_service.h"
#include "records/service_answer.h"

namespace kiro {

// The record operations of `inner`, each outcome told to `sink` as events.
// Safe from several tasks at once; events are posted after the lock is let
// go, in the order the calls ended.
class EventingRecordService : public records::RecordService {
 public:
  // Nothing is owned; `inner` and `clock` must outlive this object. `zone`
  // is named in the refusal's sentence.
  EventingRecordService(records::RecordService& inner, EventSink sink, platform::Clock& clock,
                        std::string zone);

  Result<records::ZonePage> DnsList(const std::string& domain, int64_t page) override;
  Result<std::vector<records::DnsRec>> DnsLookup(const std::string& domain, const std::string& code,
                                                 bool with_aaaa) override;
  Error DnsAddRec(records::DnsRec& rec) override;
  Error DnsUpdate(const records::DnsRec& rec) override;

 private:
  // A record by its name and type.
  using RecordKey = std::pair<std::string, std::string>;

  Event Make(const char* name, const RecordKey& key) const;
  // Remembers the values of the A and AAAA records among `recs`.
  void Remember(const std::vector<records::DnsRec>& recs) EXCLUDES(mu_);
  // The outcome of a call about `key`; a failure's events go to `events`.
  void Outcome(const RecordKey& key, const Error& err, const std::string& wanted,
               std::vector<Event>& events) REQUIRES(mu_);
  void Post(std::vector<Event> events);

  records::RecordService& inner_;
  const EventSink sink_;
  platform::Clock& clock_;
  const std::string zone_;
  Mutex mu_;
  std::map<std::string, std::string> values_ GUARDED_BY(mu_);  // record ID -> value
  std::map<RecordKey, bool> failing_ GUARDED_BY(mu_);
  // When each cause's refusal was last told (records::OperatorCause).
  std::map<records::OperatorCause, int64_t> refused_at_ GUARDED_BY(mu_);
};

}  // namespace kiro

#endif  // KIRO_AGENT_RECORD_EVENTS_H_
