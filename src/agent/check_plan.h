// The plan of -check: what one read-only round found, and the lines that
// tell it on standard output. Pure: the round (check.h) gathers a
// CheckReport, and PlanLines turns it into text.
//
// The plan, one line each, in this order (`<...>` varies; text from outside
// made fit for the log, URLs with their user information as ***):
//   - kCheckReadOnlyLine;
//   - "echo <url> <address>" or "echo <url> failed: <error>" for each URL of
//     -url, in turn, then "echo6 ..." likewise for each URL of -url6;
//   - "endpoint <host>", "endpoint failed: <code>" or
//     "endpoint not asked: no usable access key pair";
//   - "clock <offset> s" (the service's clock minus this machine's) or
//     "clock not measured";
//   - for each node code, its A record, then with -url6 its AAAA record:
//     "record <name> <type> current <address>", "... create <address>",
//     "... update <old> -> <address>" or "... cannot: <why>";
//   - with -u, "update <url> <what the update server holds>";
//   - "fault <what is wrong>: <what to do>", one per fault;
//   - "check: a run could proceed" or "check: a run would fail".
#ifndef KIRO_AGENT_CHECK_PLAN_H_
#define KIRO_AGENT_CHECK_PLAN_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/check_update.h"
#include "base/error.h"
#include "records/dns_rec.h"
#include "records/dns_rec_table.h"

namespace kiro {

// The plan's first line.
inline constexpr char kCheckReadOnlyLine[] =
    "check: read-only: nothing is created or changed; permission to create and update records "
    "is not tested";

// One echo URL's answer: an address, or why there is none.
struct EchoAnswer {
  std::string url = {};
  std::string address = {};  // empty when the probe failed
  Error error = {};          // why it failed; none for an empty answer
};

// What one read-only round found.
struct CheckReport {
  std::string domain;
  std::vector<std::string> codes;  // the node codes, in -nid's order
  bool dual_stack = false;         // -url6 given: AAAA records too
  // Why there is no usable key pair; then the DNS service was not asked.
  Error key_error;
  std::vector<EchoAnswer> echo;   // every URL of -url
  std::vector<EchoAnswer> echo6;  // every URL of -url6
  std::string endpoint;           // the DNS API's host, when resolved
  Error endpoint_error;
  std::optional<int64_t> clock_offset;  // seconds, the latest measured
  // The node records found, as the synchroniser's table holds them.
  records::DnsRecSnapshot found;
  Error list_error;  // a page of the listing failed: nothing was found
  // Node code to why its lookup failed: neither found nor known missing.
  std::map<std::string, Error> lookup_errors;
  // Every record the listing and lookups showed, of any type.
  std::vector<records::DnsRec> seen;
  std::optional<UpdateFinding> update;  // with -u
};

// The error code an API failure shows under in the plan (the service's, the
// client's, or "SDK.ClientError"), fit for the log.
std::string PlanCode(const Error& err);

// The address a run would set for each family: the first answer of its ring.
std::optional<std::string> RingAddress(const std::vector<EchoAnswer>& ring);

// One fault of the plan: its line, and whether it would stop or defeat a run
// (no usable key pair, a refusal, no echo answer, the zone not listed, a
// node record not looked up). The others leave a run able to proceed.
struct CheckFault {
  std::string line;
  bool stops = false;
};

// The faults of `report`, in the plan's order, each line saying what to do.
std::vector<CheckFault> CheckFaults(const CheckReport& report);

// The whole plan, each line without its line end.
std::vector<std::string> PlanLines(const CheckReport& report);

// Whether a run could proceed: no fault stops it.
bool RunCouldProceed(const CheckReport& report);

}  // namespace kiro

#endif  // KIRO_AGENT_CHECK_PLAN_H_
