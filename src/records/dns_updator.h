// The record updater (`StartDnsUpdator`): points the node records at the
// machine's current public address.
//
// It waits for the synchroniser's readiness signal, then for every address
// taken from the address channel walks the table under its lock, notes every
// record whose value is not that address, writes the address into those
// records, releases the lock and sends the noted updates one by one.
//
// A failed update is logged and puts the record's previous value back into
// the table (when the synchroniser has not replaced the record meanwhile); the
// other records are still updated, and the round is tried again after a
// back-off pause (backoff.h) that grows with every failed round in a row,
// with the newest address waiting in the channel, if any. A failure that would meet every other
// call too (EndsRound: throttled, no answer, the request bound) ends the round at once; the rest
// follow after the pause.
//
// The service's everyday answers (service_answer.h): an update refused as a
// duplicate finds the record already holding the address, which counts as
// current (one line); a conflict with a record of another type is one line
// and waits for the synchroniser's next pass to take the zone's value back
// (no retry before); a lock marks the record so that no walk sends it again
// until a take-in replaces it (one line while it stays locked); a busy
// answer is sent again after a short pause, a few times; a refusal only the
// operator can mend puts the back-off at its cap and tells what to do, at
// most once an hour per cause. A duplicate on creating an AAAA record takes
// the existing record in.
//
// With dual stack there are two updaters, each on its own thread and with
// its own channel: one keeps the A records at the IPv4 address, the other
// the AAAA records at the IPv6 address, so neither family waits for the
// other. The AAAA updater also creates a node code's missing AAAA record with
// the address it takes; a created record goes into the table at once, logged
// by its text form, and a failed creation fails the round like a failed
// update. Both updaters follow the same back-off.
//
// An updater holds the table's lock only inside the table's methods: for the
// walk, to put a previous value back and to put a created record in; never
// while it waits for readiness or an address, sends a request or logs an
// outcome.
#ifndef KIRO_RECORDS_DNS_UPDATOR_H_
#define KIRO_RECORDS_DNS_UPDATOR_H_

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/logger.h"
#include "base/wait_group.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "records/dns_rec.h"
#include "records/dns_rec_table.h"
#include "records/operator_hint.h"
#include "records/record_service.h"

namespace kiro::records {

class DnsUpdator {
 public:
  // `domain` is the zone named in the log lines; `hints`, shared by the
  // tasks, times the operator's hints (none: no hints). Nothing is owned;
  // all must outlive the updater.
  DnsUpdator(DnsRecTable& table, std::string domain, RecordService& service,
             platform::Sleeper& sleeper, platform::RandomSource& random, Logger& log,
             NodeFamily family = NodeFamily::kA, OperatorHints* hints = nullptr);

  // Walks the table for `ip` and sends the noted updates, in order; then,
  // for AAAA records, creates the missing ones. Returns false when a call
  // failed: an updated record then holds its previous value again, and a
  // record not created stays missing. A call that EndsRound ends the round.
  bool Update(const std::string& ip);

  // Logs the start, calls `wait_ready` (which returns once the readiness
  // signal is raised), then updates for every address of `ch` until it is
  // closed and drained, trying a failed round again after a back-off pause
  // with the newest address, and logs the end.
  void Run(Channel<std::string>& ch, const std::function<void()>& wait_ready);

 private:
  // Waits out a back-off pause of `nanos` in steps of at most a second,
  // taking every address `ch` holds after each step into `ip`: the checker
  // goes on probing while the updater waits, never held up by its pause.
  void Pause(int64_t nanos, Channel<std::string>& ch, std::string& ip);

  // Creates the missing AAAA record of `code` with `ip` and, unless a listing
  // has filled the entry meanwhile, puts it into the table; one that exists
  // already is looked up and taken in. Logs a failure.
  Error Create6(const std::string& code, const std::string& ip);

  // What a failed update of `update` to `ip` leaves: true when the answer
  // settles the record for this round (a duplicate, a conflict, a lock), its
  // line logged.
  bool Settled(const NotedUpdate& update, const std::string& ip, const Error& err);

  DnsRecTable& table_;
  const std::string domain_;
  RecordService& service_;
  platform::Sleeper& sleeper_;
  platform::RandomSource& random_;
  Logger& log_;
  const NodeFamily family_;
  OperatorHints* const hints_;
  bool refused_ = false;               // the last round met a refusal for the operator
  std::set<std::string> locked_told_;  // records whose lock has been logged
};

// The task body. Returns only once `ch` has been closed and drained, which
// in the agent never happens. The AAAA updater logs its start and end as
// "DnsUpdator6".
void StartDnsUpdator(Channel<std::string>& ch, DnsRecTable& table, std::string domain,
                     RecordService& service, platform::Sleeper& sleeper,
                     platform::RandomSource& random, Logger& log, WaitGroup& wg,
                     NodeFamily family = NodeFamily::kA, OperatorHints* hints = nullptr);

}  // namespace kiro::records

#endif  // KIRO_RECORDS_DNS_UPDATOR_H_
