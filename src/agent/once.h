// One round of the agent for schedulers (-once): ask the echo URLs until one
// answers, take the zone's node records in (creating missing ones as a pass
// does), point every one that differs at the address, and report whether
// every node record now holds it. With an IPv6 ring the same is done for the
// AAAA records, neither family waiting for the other. No pause, no
// self-update. A failure that would meet every later call too (no answer,
// throttled, the request bound) ends the round's calls, so a round ends
// within a bound that does not grow with the number of node codes.
#ifndef KIRO_AGENT_ONCE_H_
#define KIRO_AGENT_ONCE_H_

#include <functional>
#include <optional>
#include <string>

#include "address/ip_checker.h"
#include "base/logger.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "records/dns_rec_table.h"
#include "records/record_service.h"

namespace kiro {

// Exit statuses of one round.
inline constexpr int kOnceCurrent = 0;  // every node record holds its family's address
inline constexpr int kOnceFailed = 1;   // anything else; each failure was logged

// Asks the comma-separated `urls` in turn, logging each answer and each
// failure as the address checker does, until one gives an address. Nothing
// when every URL failed.
std::optional<std::string> ProbeRing(const std::string& urls, const address::Probe& probe,
                                     Logger& log);

struct OnceSettings {
  std::string nid;     // node codes, comma-separated, lower-cased
  std::string domain;  // the zone
  std::string urls;    // the IPv4 (or any-family) echo ring
  std::string urls6;   // the IPv6 echo ring; empty: no AAAA records
};

// What a round uses; nothing is owned.
struct OnceDeps {
  const address::Probe& probe;   // asks one URL of `urls`
  const address::Probe& probe6;  // asks one URL of `urls6`
  records::RecordService& service;
  platform::Clock& clock;
  platform::RandomSource& random;
  Logger& log;
  std::function<void()> complete = {};  // told of every pass that found every node code
};

// One round with `table` (empty) as the round's table of node records.
// Returns kOnceCurrent or kOnceFailed.
int RunOnce(records::DnsRecTable& table, const OnceSettings& settings, const OnceDeps& deps);

}  // namespace kiro

#endif  // KIRO_AGENT_ONCE_H_
