// -check: one read-only round that tells what a run would do and what stands
// in its way, before anything changes.
//
// It reads the key pair as a run does, asks every URL of each echo ring once
// (showing each answer, not only the first good one), resolves the DNS API's
// endpoint once, finds the node records as a pass of the synchroniser finds
// them (records::DnsRecSync::Survey: listing, paging or lookups), notes the
// service's clock offset from its answers and, with -u, asks the update
// server what it holds (check_update.h). Then it writes the plan
// (check_plan.h) on standard output; the log keeps its usual lines.
//
// It changes nothing: no record is created or updated (the record
// operations it is given are only read, and a write would be refused
// without a request), no file is written (no -status file, no download to
// the executable's folder). Without a usable key pair the DNS service is
// not asked, but the echo rings and the update server still are.
#ifndef KIRO_AGENT_CHECK_H_
#define KIRO_AGENT_CHECK_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "address/ip_checker.h"
#include "agent/check_plan.h"
#include "agent/check_update.h"
#include "agent/run.h"
#include "base/error.h"
#include "base/line_sink.h"
#include "base/logger.h"
#include "base/result.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "records/record_service.h"

namespace kiro {

// Exit statuses of a check.
inline constexpr int kCheckProceeds = 0;  // a run could proceed, changing records or not
inline constexpr int kCheckFails = 1;     // something would stop or defeat a run

struct CheckSettings {
  std::string nid;          // node codes, comma-separated, lower-cased
  std::string domain;       // the zone
  std::string urls;         // the IPv4 echo ring
  std::string urls6;        // the IPv6 echo ring; empty: no AAAA records
  bool ask_update = false;  // -u: ask the update server
};

// What a check uses; nothing is owned.
struct CheckDeps {
  // Why there is no usable key pair; none when `service` may be asked.
  const Error& key_error;
  const address::Probe& probe;   // asks one URL of `urls`
  const address::Probe& probe6;  // asks one URL of `urls6`
  // Resolves the DNS API's host once (records::DnsEndpoint).
  std::function<Result<std::string>()> endpoint;
  records::RecordService& service;
  // The service's clock minus this machine's, in seconds, as last measured
  // from an answer of the DNS service; nothing before one.
  std::function<std::optional<int64_t>()> clock_offset;
  // Asks the update server (with -u).
  std::function<UpdateFinding()> ask_update;
  platform::Clock& clock;
  platform::RandomSource& random;
  Logger& log;
};

// The round: what it found, for the plan.
CheckReport Check(const CheckSettings& settings, const CheckDeps& deps);

// The round, then its plan written to `out`, a line at a time. Returns
// kCheckProceeds or kCheckFails.
int RunCheck(const CheckSettings& settings, const CheckDeps& deps, LineSink& out);

// The round in the process `root` describes (`root.keys` unused when
// `key_error` is set): the record operations' API runtime with the
// request bound of -once, which refuses rather than waits, so the round
// ends within a bound that does not grow with the number of node codes; a
// stop request ends it with kCheckFails and touches no file.
int RunCheckAgent(const AgentRoot& root, const Error& key_error);

}  // namespace kiro

#endif  // KIRO_AGENT_CHECK_H_
