#include "agent/check_records.h"

#include <algorithm>
#include <optional>

#include "base/text.h"

namespace kiro {
namespace {

// Whether the zone showed a CNAME record at the node `code` (host records
// compare in any letter case, as the service compares them).
bool HoldsCname(const std::vector<records::DnsRec>& seen, const std::string& code) {
  return std::any_of(seen.begin(), seen.end(), [&code](const records::DnsRec& r) {
    return r.Type == "CNAME" && ToLowerUnicode(r.RR) == code;
  });
}

RecordPlan Cannot(RecordPlan plan, RecordPlan::Cause cause, std::string why) {
  plan.action = RecordPlan::Action::kCannot;
  plan.cause = cause;
  plan.why = std::move(why);
  return plan;
}

RecordPlan PlanOne(const CheckReport& report, const std::string& code,
                   const records::DnsRecMap& found, records::NodeFamily family,
                   const std::optional<std::string>& address) {
  using Cause = RecordPlan::Cause;
  RecordPlan plan;
  plan.name = code + "." + report.domain;
  const bool a = family == records::NodeFamily::kA;
  plan.type = a ? records::kNodeRecordType : records::kNodeRecordType6;
  if (!report.key_error.ok()) return Cannot(plan, Cause::kNoKeyPair, "no usable access key pair");
  if (!report.list_error.ok()) {
    return Cannot(plan, Cause::kNotListed,
                  "the zone could not be listed (" + PlanCode(report.list_error) + ")");
  }
  if (const auto failed = report.lookup_errors.find(code); failed != report.lookup_errors.end()) {
    return Cannot(plan, Cause::kLookupFailed,
                  "its lookup failed (" + PlanCode(failed->second) + ")");
  }
  if (!address) {
    return Cannot(plan, Cause::kNoAddress,
                  a ? "no IPv4 address from -url" : "no IPv6 address from -url6");
  }
  const auto entry = found.find(code);
  const std::optional<records::DnsRec> held = entry == found.end() ? std::nullopt : entry->second;
  plan.to = *address;
  if (held) plan.from = SafeForLog(held->Val);
  if (held && held->Val == *address) {
    plan.action = RecordPlan::Action::kCurrent;
    return plan;
  }
  if (held && held->Locked) {
    return Cannot(plan, Cause::kLocked, "locked at the DNS service, holding " + plan.from);
  }
  if (HoldsCname(report.seen, code)) {
    return Cannot(plan, Cause::kCname, "the name holds a CNAME record");
  }
  plan.action = held ? RecordPlan::Action::kUpdate : RecordPlan::Action::kCreate;
  return plan;
}

}  // namespace

std::vector<RecordPlan> PlanRecords(const CheckReport& report) {
  const std::optional<std::string> address = RingAddress(report.echo);
  const std::optional<std::string> address6 = RingAddress(report.echo6);
  std::vector<RecordPlan> plans;
  for (const std::string& code : report.codes) {
    plans.push_back(PlanOne(report, code, report.found.a, records::NodeFamily::kA, address));
    if (report.dual_stack) {
      plans.push_back(
          PlanOne(report, code, report.found.aaaa, records::NodeFamily::kAaaa, address6));
    }
  }
  return plans;
}

}  // namespace kiro
