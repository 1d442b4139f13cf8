// The table of node records: the one piece of state the record synchroniser
// and the record updaters share, with the lock that guards it.
//
// Two maps from node code to record: `dnsRecMap` for the A records, and
// `dnsRecMap6` for the AAAA records (one entry per node code with dual stack,
// none without), both guarded by `dnsRecLock`. Each method holds the lock for
// its whole work and for nothing else, so no task holds it during an API
// call, a pause or a wait; the only code of a caller run under it is a
// take-in's `TakenHook`. No other lock exists in this subsystem.
#ifndef KIRO_RECORDS_DNS_REC_TABLE_H_
#define KIRO_RECORDS_DNS_REC_TABLE_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.h"
#include "records/dns_rec.h"

namespace kiro::records {

// Node code to its record, or to nothing while the zone has shown none.
using DnsRecMap = std::map<std::string, std::optional<DnsRec>>;

// The records a task keeps: the A records (`dnsRecMap`), or the AAAA records
// (`dnsRecMap6`).
enum class NodeFamily { kA, kAaaa };

// Whether the entry holding `held` (nothing for an empty entry) takes in the
// listed record of its type: where the entry is empty or holds another ID,
// another value or another lock mark.
bool TakesIn(const std::optional<DnsRec>& held, const DnsRec& listed);

// One update noted during a walk: a copy of the table's record already
// carrying the new value, and the value it had before.
struct NotedUpdate {
  DnsRec rec;
  std::string previous;
};

// The walk of `map` for the address `ip`: notes an update for every record
// whose value differs from `ip` (exact text), in the map's order, and sets
// those records' value to `ip`. Empty entries and locked records (which the
// service refuses to change) are skipped.
std::vector<NotedUpdate> NoteUpdates(DnsRecMap& map, const std::string& ip);

// Told each record a take-in puts into the table, in order, while the table's
// lock is held: it may log (the log never waits), and must not wait or touch
// the table. May be empty.
using TakenHook = std::function<void(const DnsRec&)>;

// Both maps as they stood at one moment.
struct DnsRecSnapshot {
  DnsRecMap a;     // the A records
  DnsRecMap aaaa;  // the AAAA records
};

// Thread-safe.
class DnsRecTable {
 public:
  // What an updater's walk found.
  struct Walk {
    std::vector<NotedUpdate> noted;    // the updates to send
    std::vector<std::string> missing;  // AAAA walk only: node codes without a record
  };

  DnsRecTable() = default;
  DnsRecTable(const DnsRecTable&) = delete;
  DnsRecTable& operator=(const DnsRecTable&) = delete;

  // Replaces whatever the table held: an empty A entry for each of `codes`,
  // and with `dual_stack` an empty AAAA entry for each too.
  void Reset(const std::vector<std::string>& codes, bool dual_stack) EXCLUDES(dnsRecLock);

  // The synchroniser's reconciliation with the records found in the zone:
  // each one of type "A" or "AAAA" (exact letter case) whose node code has an
  // entry of that type goes into the entry when TakesIn says so. Records of
  // every other type are never taken in, since the updaters would write an
  // address into them. Gives the node codes whose A entry is still empty, in
  // code order.
  std::vector<std::string> TakeInListed(std::vector<DnsRec> listed, const TakenHook& taken)
      EXCLUDES(dnsRecLock);

  // An updater's walk for the address `ip` over the records of `family`
  // (NoteUpdates); for the AAAA records also the node codes still without a
  // record, which that updater creates.
  Walk NoteStale(NodeFamily family, const std::string& ip) EXCLUDES(dnsRecLock);

  // After a failed update: puts the previous value back into the record of
  // `update`, unless a take-in has replaced the record or its value meanwhile.
  void Restore(NodeFamily family, const NotedUpdate& update) EXCLUDES(dnsRecLock);

  // After an update refused because the record or its zone is locked: puts
  // the previous value back as Restore does, and marks the record locked, so
  // that no walk notes it again until a take-in replaces it.
  void MarkLocked(NodeFamily family, const NotedUpdate& update) EXCLUDES(dnsRecLock);

  // An AAAA record just created goes into its node code's entry, unless a
  // listing has filled the entry meanwhile (or there is none).
  void TakeInCreated6(DnsRec rec, const TakenHook& taken) EXCLUDES(dnsRecLock);

  // Both maps, copied at one moment: what the status board shows.
  DnsRecSnapshot Snapshot() const EXCLUDES(dnsRecLock);

  // Whether every entry of `family` holds a record whose value is `ip`
  // (exact text): the verdict of a round of -once.
  bool AllHold(NodeFamily family, const std::string& ip) const EXCLUDES(dnsRecLock);

  // Whether no thread holds the lock at this moment; for tests that check
  // that nobody holds it during an API call or a pause. The calling thread
  // must not hold it.
  bool LockIsFree() const EXCLUDES(dnsRecLock);

 private:
  DnsRecMap& Map(NodeFamily family) REQUIRES(dnsRecLock);
  const DnsRecMap& Map(NodeFamily family) const REQUIRES(dnsRecLock);
  // The map that keeps the records of `type`, or null for every other type.
  DnsRecMap* MapFor(std::string_view type) REQUIRES(dnsRecLock);

  mutable Mutex dnsRecLock;
  DnsRecMap dnsRecMap GUARDED_BY(dnsRecLock);
  DnsRecMap dnsRecMap6 GUARDED_BY(dnsRecLock);
};

// The node codes of `nid`: split at every comma, each part stripped of
// Unicode white space at both ends, empty parts skipped, each code once, in
// the order of first appearance. Codes are compared exactly (`nid` is
// lower-cased at start-up).
std::vector<std::string> NodeCodes(std::string_view nid);

}  // namespace kiro::records

#endif  // KIRO_RECORDS_DNS_REC_TABLE_H_
