// The record synchroniser (`StartDnsRecSync`): keeps the table of node
// records in step with the zone, so that the updater compares against the
// zone's own IDs and values and a failed update is sent again.
//
// Each pass finds the node records, takes every found A record of a node
// code into the table unless the entry already holds that ID with that
// value, and creates an A record with the placeholder value 127.0.0.1 for
// every node code still without one. With dual stack it takes the AAAA
// records in the same way, from the same answers, but creates none: a
// missing AAAA record is made by the updater once it knows the IPv6 address
// (never with a placeholder). The first pass that gets past the listing and
// creates nothing releases the readiness signal, once.
//
// Finding the node records costs the cheaper of two ways: the first page of
// the listing (up to 100 records) is the whole of a small zone. When the
// page is full and its count shows the zone is larger, either the rest of
// the zone is paged, when its pages are fewer than the node codes (a pass
// of lookups costs one call per code), or the codes not on the first page
// are looked up by name; in the second case later passes go straight to the
// lookups, listing the first page again only every kLargeZoneRecheckSeconds
// in case the zone has shrunk. A node code not found on the pages read is
// always looked up before anything is created for it, so a record that moved
// between pages while they were read is never created twice.
//
// Each node code stands alone: a lookup that fails is logged with the
// record's name, and that code is neither taken in nor created this pass,
// while every other code is; only a failure that would meet every other call
// too (dnsapi's throttling, no answer, the request bound) ends the lookups,
// leaving the remaining codes for the next pass. A failed page of the
// listing ends the pass with nothing changed or created.
//
// The end of the pass decides the pause before the next: a pass that
// created a record is followed at once (to take the new record in); a pass
// in which a call failed, or which waits for a created record to show in
// the listing, pauses for a back-off (backoff.h) that grows with every such
// pass in a row; any other pauses 600 seconds. A created record that the
// listing does not show yet is not created again for kCreatedGraceSeconds.
// A pass that found every node code is a complete pass, told to the
// `complete` hook (what the status file calls a successful pass).
//
// The service's everyday answers (service_answer.h): a creation refused as a
// duplicate means the record exists unseen, so it is looked up and taken in,
// never made again; a busy answer is sent again after a short pause, a few
// times; a refusal only the operator can mend puts the back-off at its cap
// and tells what to do, at most once an hour per cause. A record the
// listing shows locked is taken in with one line saying so, and no updater
// sends it.
//
// Only records of type "A" (and "AAAA" with dual stack) are taken in: a TXT,
// MX or CNAME record whose host record equals a node code must never reach
// an updater, which would write an address into it.
//
// The task runs on one thread. It works on the table through the table's
// own methods, to build it and for each reconciliation (which also gives the
// node codes without a record), so it never holds the table's lock during an
// API call or a pause.
#ifndef KIRO_RECORDS_DNS_REC_SYNC_H_
#define KIRO_RECORDS_DNS_REC_SYNC_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/logger.h"
#include "base/wait_group.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "records/dns_rec.h"
#include "records/dns_rec_table.h"
#include "records/operator_hint.h"
#include "records/record_service.h"

namespace kiro::records {

struct SyncSettings {
  std::string nid;          // node codes, comma-separated, already lower-cased
  std::string domain;       // the zone (`DOMAIN`)
  bool dual_stack = false;  // whether the table keeps AAAA records too
};

// How a pass ended.
enum class PassEnd {
  kListFailed,  // a page of the listing failed; nothing else was done
  kPartial,     // lookups of some node codes failed; the rest were kept
  kAddFailed,   // a creation failed
  kCreated,     // records were created, and none failed
  kAwaiting,    // a record created earlier does not show yet; nothing created
  kSettled,     // the records were found and nothing was created
};

inline constexpr const char* kPlaceholderValue = "127.0.0.1";
inline constexpr int64_t kSettledPauseSeconds = 600;
inline constexpr int64_t kLargeZoneRecheckSeconds = int64_t{6} * 3600;
inline constexpr int64_t kCreatedGraceSeconds = 600;

// Whether a pass that ended so counts toward the back-off.
bool CountsAsFailure(PassEnd end);

// Nanoseconds to pause after a pass that ended so, being the `failures`-th
// such pass in a row, from 64 random bits; zero means none.
int64_t PauseNanos(PassEnd end, int failures, uint64_t random);

// Whether the pass at `now` lists the first page: always unless the zone
// was found larger than a page at `large_since`, less than
// kLargeZoneRecheckSeconds ago.
bool ListsFirstPage(std::optional<int64_t> large_since, int64_t now);

// Whether a record created at `created_at` (nothing: none was) and not yet
// shown is still awaited at `now` rather than created again.
bool AwaitsCreated(std::optional<int64_t> created_at, int64_t now);

class DnsRecSync {
 public:
  // Builds the table's entries from `settings.nid` (in both maps with dual
  // stack), all empty, replacing whatever the table held. `ready` raises the
  // readiness signal; it is called once, on this task's thread, with the
  // table's lock free. `complete`, when given, is called after every
  // complete pass, the same way. `hints`, shared by the tasks, times the
  // operator's hints (none: no hints). Nothing is owned; all must outlive
  // the task.
  DnsRecSync(DnsRecTable& table, SyncSettings settings, RecordService& service,
             platform::Clock& clock, platform::Sleeper& sleeper, platform::RandomSource& random,
             Logger& log, std::function<void()> ready, std::function<void()> complete = {},
             OperatorHints* hints = nullptr);

  // One pass without its pause.
  PassEnd Pass();

  // One pass followed by its pause.
  PassEnd Step();

  // What a pass finds, and nothing more (a dry run): finds the node records
  // as a pass does (the first page, then paging or lookups) and takes them
  // into the table, logged as a pass logs them, but creates nothing, calls
  // neither hook and sends no call but reads. Gives the node codes whose
  // lookup failed, which are neither found nor known to be missing; nothing
  // when a page of the listing failed, with the table left as it was.
  std::optional<std::vector<std::string>> Survey();

  // Steps for ever.
  [[noreturn]] void Run();

 private:
  // What a pass found: the node records, and the node codes whose lookup
  // failed, which are neither taken in nor created.
  struct Found {
    std::vector<DnsRec> records;
    std::vector<std::string> failed;
  };

  // The node records found this pass, or nothing after a failed page.
  std::optional<Found> Find(int64_t now);
  // Reads pages 2 to `pages` into `records`; false when one failed.
  bool ReadPages(int64_t pages, std::vector<DnsRec>& records);
  // Looks up `codes` one by one into `found`.
  void Lookup(const std::vector<std::string>& codes, Found& found);
  // The node codes whose records are not all among `records`.
  std::vector<std::string> NotAllShown(const std::vector<DnsRec>& records) const;
  // Takes the found records into the table; gives the codes still empty.
  std::vector<std::string> Reconcile(std::vector<DnsRec> found);
  // Creates the placeholder record of `code`, or takes in the one that
  // exists already; gives the failure, logged.
  Error Create(const std::string& code, bool& created);
  void LogQueryFailure(const char* action, const std::string& name, const Error& err);

  DnsRecTable& table_;
  const SyncSettings settings_;
  std::vector<std::string> codes_;  // the table's keys, fixed at start
  RecordService& service_;
  platform::Clock& clock_;
  platform::Sleeper& sleeper_;
  platform::RandomSource& random_;
  Logger& log_;
  const std::function<void()> ready_;
  const std::function<void()> complete_;
  OperatorHints* const hints_;
  bool refused_ = false;                       // the last pass met a refusal for the operator
  bool raised_ = false;                        // whether `ready_` has been called
  int failures_ = 0;                           // passes in a row that counted as failures
  std::optional<int64_t> large_since_;         // when the zone was last found beyond a page
  std::map<std::string, int64_t> created_at_;  // node code to when its record was created
};

// The task body: builds the table, then passes for ever. `wg` must have been
// armed with one; the task releases it once. `complete` as for DnsRecSync.
[[noreturn]] void StartDnsRecSync(DnsRecTable& table, SyncSettings settings, RecordService& service,
                                  platform::Clock& clock, platform::Sleeper& sleeper,
                                  platform::RandomSource& random, Logger& log, WaitGroup& wg,
                                  std::function<void()> complete = {},
                                  OperatorHints* hints = nullptr);

}  // namespace kiro::records

#endif  // KIRO_RECORDS_DNS_REC_SYNC_H_
