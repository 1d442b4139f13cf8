// One round of the agent for schedulers (-once): ask the echo URLs until one
// answers, take the zone's node records in (creating missing ones as a pass
// does), point every one that differs at the address, and report whether
// every node record now holds it. No pause, no self-update.
#ifndef KIRO_AGENT_ONCE_H_
#define KIRO_AGENT_ONCE_H_

#include <optional>
#include <string>

#include "address/ip_checker.h"
#include "base/logger.h"
#include "records/dns_rec_table.h"
#include "records/record_service.h"

namespace kiro {

// Exit statuses of one round.
inline constexpr int kOnceCurrent = 0;  // every node record holds the address
inline constexpr int kOnceFailed = 1;   // anything else; each failure was logged

// Asks the comma-separated `urls` in turn, logging each answer and each
// failure as the address checker does, until one gives an address. Nothing
// when every URL failed.
std::optional<std::string> ProbeRing(const std::string& urls, const address::Probe& probe,
                                     Logger& log);

// One round for the node codes `nid` (lower-cased) in the zone `domain`,
// with `table` (emptied first) as the round's table of node records.
// Returns kOnceCurrent or kOnceFailed.
int RunOnce(records::DnsRecTable& table, const std::string& nid, const std::string& domain,
            const std::string& urls, const address::Probe& probe, records::RecordService& service,
            Logger& log);

}  // namespace kiro

#endif  // KIRO_AGENT_ONCE_H_
