// The agent's settings: the command-line flags, and the banner made of
// the build constants. Final once start-up has parsed the command line; tasks
// only read them afterwards.
#ifndef KIRO_AGENT_SETTINGS_H_
#define KIRO_AGENT_SETTINGS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "agent/flag_set.h"

namespace kiro {

struct Settings {
  std::string nid;          // -nid: comma-separated node codes, lower-cased after parsing
  std::string urls;         // -url: comma-separated IP-echo URLs
  bool version = false;     // -v
  int32_t delay_secs = 60;  // -s: address refresh period in seconds
  bool autoUpdate = false;  // -u
  bool once = false;        // -once: one round, then exit
  std::string status_file;  // -status: the monitoring file; empty: none
  std::string urls6;        // -url6: comma-separated IPv6 echo URLs; empty: no IPv6 at all
  std::string service;      // -service: install, uninstall or run (Windows); empty: none
  bool check = false;       // -check: a read-only dry run that prints a plan, then exit
};

// Defines -nid, -url, -v, -s, -u, -once, -status, -url6, -service and -check, in that order.
// `host_name` is the -nid default (empty when the host name could not be read).
void DefineFlags(FlagSet& flags, Settings* settings, const std::string& host_name);

// The one-line banner: program name, version, build stamp, system,
// architecture and zone, separated by single blanks, with a line end.
std::string Banner();

// Why the parsed flags cannot go together, or empty when they can: -once
// never updates the program, so it does not take -u; -check is a round of
// its own, so it does not take -once; and unless only the
// version is asked for, every node code of -nid must name a record of the
// zone (NodeCodeFault).
std::string FlagConflict(const Settings& settings);

// The first code of the comma-separated `nid` (each code trimmed of blanks)
// that cannot be the host record of a node record in `domain`, named with
// the reason; empty when every code can. A code is a host name label or
// dotted labels of letters, digits, hyphens and underscores, each label 1-63
// characters, the record's whole name (code, a point, the zone) at most 253.
// So "*" (a wildcard, which would catch every unassigned name of the zone),
// "@" (the zone itself), an empty code or list, and non-ASCII text (written
// in its xn-- form instead) are refused.
std::string NodeCodeFault(std::string_view nid, std::string_view domain);

}  // namespace kiro

#endif  // KIRO_AGENT_SETTINGS_H_
