// The record updater (`StartDnsUpdator`): points the node records at the
// machine's current public address.
//
// It waits for the synchroniser's readiness signal, then for every address
// taken from the address channel walks the table under its lock, notes every
// record whose value is not that address, writes the address into those
// records, releases the lock and sends the noted updates one by one. It makes
// no retry of its own: the address written into the table before the update
// is sent means the same address finds nothing to do, and a failed update is
// sent again once the synchroniser has taken the zone's old value back in.
//
// The updater runs on one thread (the main flow in the agent). It holds the
// table's lock only for the walk; never while it waits for readiness or an
// address, sends an update or logs an outcome.
#ifndef KIRO_RECORDS_DNS_UPDATOR_H_
#define KIRO_RECORDS_DNS_UPDATOR_H_

#include <functional>
#include <string>
#include <vector>

#include "base/channel.h"
#include "base/logger.h"
#include "base/wait_group.h"
#include "records/dns_rec.h"
#include "records/dns_rec_table.h"
#include "records/record_service.h"

namespace kiro::records {

// One update noted during a walk: a copy of the table's record already
// carrying the new value, and the value it had before.
struct NotedUpdate {
  DnsRec rec;
  std::string previous;
};

// The walk for the address `ip`; the caller holds the table's lock. Notes an
// update for every record whose value differs from `ip` (exact text), in the
// map's order, and sets those records' value to `ip`. Empty entries are
// skipped.
std::vector<NotedUpdate> NoteUpdates(DnsRecMap& map, const std::string& ip);

class DnsUpdator {
 public:
  // `domain` is the zone named in the log lines. Nothing is owned; all must
  // outlive the updater.
  DnsUpdator(DnsRecTable& table, std::string domain, RecordService& service, Logger& log);

  // Walks the table for `ip` and sends the noted updates, in order.
  void Update(const std::string& ip);

  // Logs the start, calls `wait_ready` (which returns once the readiness
  // signal is raised), then updates for every address of `ch` until it is
  // closed and drained, and logs the end.
  void Run(Channel<std::string>& ch, const std::function<void()>& wait_ready);

 private:
  DnsRecTable& table_;
  const std::string domain_;
  RecordService& service_;
  Logger& log_;
};

// The task body. Returns only once `ch` has been closed and drained, which
// in the agent never happens.
void StartDnsUpdator(Channel<std::string>& ch, DnsRecTable& table, std::string domain,
                     RecordService& service, Logger& log, WaitGroup& wg);

}  // namespace kiro::records

#endif  // KIRO_RECORDS_DNS_UPDATOR_H_
