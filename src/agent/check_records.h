// What a run would do with each node record, as -check finds it: the record
// plan behind the plan's record lines and record faults (check_plan.h).
#ifndef KIRO_AGENT_CHECK_RECORDS_H_
#define KIRO_AGENT_CHECK_RECORDS_H_

#include <string>
#include <vector>

#include "agent/check_plan.h"

namespace kiro {

struct RecordPlan {
  enum class Action { kCurrent, kCreate, kUpdate, kCannot };
  // Why a record cannot be kept.
  enum class Cause { kNone, kNoKeyPair, kNotListed, kLookupFailed, kNoAddress, kLocked, kCname };

  std::string name;  // <code>.<zone>
  std::string type;  // "A" or "AAAA"
  Action action = Action::kCannot;
  Cause cause = Cause::kNone;
  std::string from;  // kUpdate, kLocked: the value the record holds
  std::string to;    // kCurrent, kCreate, kUpdate: the address
  std::string why;   // kCannot: the reason, as the plan says it
};

// One plan per node code and type, in the order of `report.codes`: the A
// record, then with dual stack the AAAA record. In order of precedence a
// record cannot be kept without a key pair, when the zone could not be
// listed or its lookup failed, or without an address of its family; a record
// that holds the address is current; one the service keeps locked, or whose
// name holds a CNAME record, cannot be changed; any other is updated, or
// created when the zone has none.
std::vector<RecordPlan> PlanRecords(const CheckReport& report);

}  // namespace kiro

#endif  // KIRO_AGENT_CHECK_RECORDS_H_
