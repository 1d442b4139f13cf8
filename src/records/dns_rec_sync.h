// The record synchroniser (`StartDnsRecSync`): keeps the table of node
// records in step with the zone, so that the updater compares against the
// zone's own IDs and values and a failed update is sent again.
//
// Each pass lists the zone, takes every listed A record of a node code into
// the table unless the entry already holds that ID with that value, and
// creates an A record with the placeholder value 127.0.0.1 for every node code
// still without one. With dual stack it takes the AAAA records in the same
// way, from the same listing, but creates none: a missing AAAA record is made
// by the updater once it knows the IPv6 address (never with a placeholder). The end of the pass
// decides the pause before the next: a failed listing pauses delay_secs/2 seconds, a pass that
// created a record is followed at once (to take the new record in), any other pauses 600 seconds.
// The first pass that lists the zone and creates nothing releases the readiness signal, once.
//
// Only records of type "A" (and "AAAA" with dual stack) are taken in: a TXT,
// MX or CNAME record whose host record equals a node code must never reach
// an updater, which would write an address into it.
//
// The task runs on one thread. It takes the table's lock to build the table,
// for each reconciliation and to collect the node codes without a record;
// never during an API call or a pause.
#ifndef KIRO_RECORDS_DNS_REC_SYNC_H_
#define KIRO_RECORDS_DNS_REC_SYNC_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/logger.h"
#include "base/wait_group.h"
#include "platform/clock.h"
#include "records/dns_rec.h"
#include "records/dns_rec_table.h"
#include "records/record_service.h"

namespace kiro::records {

struct SyncSettings {
  std::string nid;          // node codes, comma-separated, already lower-cased
  std::string domain;       // the zone (`DOMAIN`)
  int32_t delay_secs = 60;  // the address period; half of it follows a failed listing
  bool dual_stack = false;  // whether the table keeps AAAA records too
};

// How a pass ended.
enum class PassEnd {
  kListFailed,  // the listing failed; nothing else was done
  kCreated,     // at least one missing record was created
  kSettled,     // the zone was listed and nothing was created
};

// Seconds to pause after a pass that ended so; zero means none.
int64_t PauseSeconds(PassEnd end, int32_t delay_secs);

// Whether the entry holding `held` (nothing for an empty entry) takes in the
// listed record of its type: where the entry is empty or holds another ID or
// another value.
bool TakesIn(const std::optional<DnsRec>& held, const DnsRec& listed);

inline constexpr const char* kPlaceholderValue = "127.0.0.1";
inline constexpr int64_t kSettledPauseSeconds = 600;

class DnsRecSync {
 public:
  // Builds the table's entries from `settings.nid` (in both maps with dual
  // stack), all empty, replacing whatever the table held. `ready` raises the readiness signal; it
  // is called once, on this task's thread, with the table's lock free. Nothing is owned; all must
  // outlive the task.
  DnsRecSync(DnsRecTable& table, SyncSettings settings, RecordService& service,
             platform::Sleeper& sleeper, Logger& log, std::function<void()> ready);

  // One pass without its pause.
  PassEnd Pass();

  // One pass followed by its pause.
  PassEnd Step();

  // Steps for ever.
  [[noreturn]] void Run();

 private:
  DnsRecTable& table_;
  const SyncSettings settings_;
  RecordService& service_;
  platform::Sleeper& sleeper_;
  Logger& log_;
  const std::function<void()> ready_;
  bool raised_ = false;  // whether `ready_` has been called
};

// The task body: builds the table, then passes for ever. `wg` must have been
// armed with one; the task releases it once.
[[noreturn]] void StartDnsRecSync(DnsRecTable& table, SyncSettings settings, RecordService& service,
                                  platform::Sleeper& sleeper, Logger& log, WaitGroup& wg);

}  // namespace kiro::records

#endif  // KIRO_RECORDS_DNS_REC_SYNC_H_
