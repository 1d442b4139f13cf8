// The table of node records, `dnsRecMap`, and its lock `dnsRecLock`: the one
// piece of state the record synchroniser and the record updaters share.
//
// Every read and write of the map, and of any field of a record held in it,
// is made while holding `dnsRecLock`. Neither task holds the lock during an
// API call, a pause or a wait. No other lock exists in this subsystem.
#ifndef KIRO_RECORDS_DNS_REC_TABLE_H_
#define KIRO_RECORDS_DNS_REC_TABLE_H_

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/dns_rec.h"

namespace kiro::records {

// Node code to its record, or to nothing while the zone has shown none.
using DnsRecMap = std::map<std::string, std::optional<DnsRec>>;

struct DnsRecTable {
  std::mutex dnsRecLock;
  DnsRecMap dnsRecMap;  // the A records; guarded by dnsRecLock
  // The AAAA records: one entry per node code with dual stack, none without.
  DnsRecMap dnsRecMap6;  // guarded by dnsRecLock
};

// The map that keeps the node records of `type` (exact letter case), or
// null for every other type: those records are never taken in, since the
// updaters would write an address into them.
DnsRecMap* MapFor(DnsRecTable& table, std::string_view type);

// The node codes of `nid`: split at every comma, each part stripped of
// Unicode white space at both ends, empty parts skipped, each code once, in
// the order of first appearance. Codes are compared exactly (`nid` is
// lower-cased at start-up).
std::vector<std::string> NodeCodes(std::string_view nid);

}  // namespace kiro::records

#endif  // KIRO_RECORDS_DNS_REC_TABLE_H_
