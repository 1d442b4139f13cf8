// A recording fake of the record operations for tests: one zone held in
// memory, a log of every call, fault flags and a hook. Thread-safe; the hook
// is called without the fake's lock held, so it may block or inspect the fake.
#ifndef KIRO_TESTING_FAKE_ZONE_H_
#define KIRO_TESTING_FAKE_ZONE_H_

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "records/record_service.h"

namespace kiro::testing {

class FakeZone : public records::RecordService {
 public:
  // One call as received: the operation's name and the record it was given
  // (for DnsList, a record holding only the zone in `Dom`, and the page
  // asked for; for DnsLookup, the zone, the node code in `RR` and the type
  // asked for in `Type`, empty when the AAAA records are asked for too).
  struct Call {
    std::string op;
    records::DnsRec rec;
    int64_t page = 0;
  };

  static constexpr size_t kPageSize = 100;

  explicit FakeZone(std::string domain) : domain_(std::move(domain)) {}

  // Adds a record to the zone as if someone had created it; returns its ID.
  std::string Put(std::string type, std::string rr, std::string val) EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    return PutLocked(
        records::DnsRec{.Type = std::move(type), .RR = std::move(rr), .Val = std::move(val)});
  }
  // Changes the value of the record `id`, as if someone had edited it.
  void SetValue(const std::string& id, const std::string& val) EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    for (records::DnsRec& r : records_) {
      if (r.RecId == id) r.Val = val;
    }
  }
  // Locks or unlocks the record `id`, as the service's console does.
  void SetLocked(const std::string& id, bool locked) EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    for (records::DnsRec& r : records_) {
      if (r.RecId == id) r.Locked = locked;
    }
  }
  void Remove(const std::string& id) EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    std::erase_if(records_, [&](const records::DnsRec& r) { return r.RecId == id; });
  }
  // The zone's records in listing order, `Dom` empty.
  std::vector<records::DnsRec> records() const EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    return records_;
  }
  std::vector<Call> calls() const EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    return calls_;
  }
  void ClearCalls() EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    calls_.clear();
  }

  // Fault flags: while set, the operation fails with this error and changes
  // nothing. A default Error clears the flag.
  void set_list_failure(Error e) EXCLUDES(mu_) { SetFlag("DnsList", std::move(e)); }
  void set_add_failure(Error e) EXCLUDES(mu_) { SetFlag("DnsAddRec", std::move(e)); }
  void set_update_failure(Error e) EXCLUDES(mu_) { SetFlag("DnsUpdate", std::move(e)); }
  void set_lookup_failure(Error e) EXCLUDES(mu_) { SetFlag("DnsLookup", std::move(e)); }
  // The same for the lookups of one node code only.
  void set_lookup_failure_for(const std::string& code, Error e) EXCLUDES(mu_) {
    SetFlag("DnsLookup " + code, std::move(e));
  }

  // While set, records that DnsAddRec creates stay out of listings and
  // lookups (a service whose listings lag); clearing it shows them.
  void set_listing_lag(bool lag) EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    lag_ = lag;
    if (!lag) hidden_.clear();
  }

  // Called with the operation's name at the start of every call.
  void set_on_call(std::function<void(const std::string&)> hook) EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    on_call_ = std::move(hook);
  }

  // The records of page `number`, kPageSize a page.
  Result<records::ZonePage> DnsList(const std::string& domain, int64_t number) override
      EXCLUDES(mu_) {
    Error fault = Enter("DnsList", records::DnsRec{.Dom = domain}, number);
    if (fault) return fault;
    const MutexLock lock(mu_);
    records::ZonePage page;
    if (domain != domain_) return page;
    const size_t first = static_cast<size_t>(number - 1) * kPageSize;
    for (records::DnsRec r : VisibleLocked()) {
      const auto index = static_cast<size_t>(page.total_count++);
      if (index < first || index >= first + kPageSize) continue;
      r.Dom = domain;
      page.records.push_back(std::move(r));
    }
    return page;
  }

  Result<std::vector<records::DnsRec>> DnsLookup(const std::string& domain, const std::string& code,
                                                 bool with_aaaa) override EXCLUDES(mu_) {
    const std::string type = with_aaaa ? "" : records::kNodeRecordType;
    Error fault = Enter("DnsLookup", records::DnsRec{.Type = type, .RR = code, .Dom = domain});
    if (fault) return fault;
    if (Error own = Flag("DnsLookup " + code)) return own;
    const MutexLock lock(mu_);
    std::vector<records::DnsRec> out;
    if (domain != domain_) return out;
    for (records::DnsRec r : VisibleLocked()) {
      const bool wanted =
          r.Type == records::kNodeRecordType || (with_aaaa && r.Type == records::kNodeRecordType6);
      if (r.RR != code || !wanted) continue;
      r.Dom = domain;
      out.push_back(std::move(r));
    }
    return out;
  }

  Error DnsAddRec(records::DnsRec& rec) override EXCLUDES(mu_) {
    Error fault = Enter("DnsAddRec", rec);
    if (fault) return fault;
    const MutexLock lock(mu_);
    records::DnsRec stored = rec;
    stored.Dom.clear();
    rec.RecId = PutLocked(std::move(stored));
    if (lag_) hidden_.push_back(rec.RecId);
    return Error();
  }

  Error DnsUpdate(const records::DnsRec& rec) override EXCLUDES(mu_) {
    Error fault = Enter("DnsUpdate", rec);
    if (fault) return fault;
    const MutexLock lock(mu_);
    const auto it = std::find_if(records_.begin(), records_.end(),
                                 [&](const records::DnsRec& r) { return r.RecId == rec.RecId; });
    if (it == records_.end()) return Error::Plain("fake zone: no record " + rec.RecId);
    it->RR = rec.RR;
    it->Type = rec.Type;
    it->Val = rec.Val;
    return Error();
  }

 private:
  void SetFlag(const std::string& op, Error e) EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    failures_[op] = std::move(e);
  }

  // Records the call, runs the hook, and gives the fault to return, if any.
  Error Enter(const std::string& op, const records::DnsRec& rec, int64_t page = 0) EXCLUDES(mu_) {
    std::function<void(const std::string&)> hook;
    {
      const MutexLock lock(mu_);
      calls_.push_back(Call{op, rec, page});
      hook = on_call_;
    }
    if (hook) hook(op);
    return Flag(op);
  }

  Error Flag(const std::string& name) EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    const auto fault = failures_.find(name);
    return fault == failures_.end() ? Error() : fault->second;
  }

  std::vector<records::DnsRec> VisibleLocked() const REQUIRES(mu_) {
    std::vector<records::DnsRec> out;
    for (const records::DnsRec& r : records_) {
      if (std::find(hidden_.begin(), hidden_.end(), r.RecId) == hidden_.end()) out.push_back(r);
    }
    return out;
  }

  std::string PutLocked(records::DnsRec rec) REQUIRES(mu_) {
    rec.RecId = std::to_string(next_id_++);
    records_.push_back(rec);
    return rec.RecId;
  }

  const std::string domain_;
  mutable Mutex mu_;
  std::vector<records::DnsRec> records_ GUARDED_BY(mu_);
  std::vector<Call> calls_ GUARDED_BY(mu_);
  int next_id_ GUARDED_BY(mu_) = 1000;
  std::map<std::string, Error> failures_ GUARDED_BY(mu_);  // operation name to its fault
  bool lag_ GUARDED_BY(mu_) = false;
  std::vector<std::string> hidden_ GUARDED_BY(mu_);
  std::function<void(const std::string&)> on_call_ GUARDED_BY(mu_);
};

}  // namespace kiro::testing

#endif  // KIRO_TESTING_FAKE_ZONE_H_
