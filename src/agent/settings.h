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
  std::string iface;        // -iface: the interface whose IPv4 address is taken instead of -url's
  std::string iface6;       // -iface6: the interface whose IPv6 address is taken instead of -url6's
  // Whether the command line named the flag, whatever its value.
  bool urls_given = false;
  bool urls6_given = false;
  bool iface_given = false;
  bool iface6_given = false;
  bool check = false;   // -check: a read-only dry run that prints a plan, then exit
  std::string hook;     // -hook: the program run for each event; empty: none
  std::string webhook;  // -webhook: the URL each event is posted to; empty: none
};

// Defines -nid, -url, -v, -s, -u, -once, -status, -url6, -service, -iface, -iface6, -check, -hook
// and -webhook, in that order. `host_name` is the -nid default (empty when the host name could not
// be read).
void DefineFlags(FlagSet& flags, Settings* settings, const std::string& host_name);

// The one-line banner: program name, version, build stamp, system,
// architecture and zone, separated by single blanks, with a line end.
std::string Banner();

// Why the parsed flags cannot go together, or empty when they can: -once
// never updates the program, so it does not take -u; a family's address
// comes from an echo ring or from an interface, so -url does not go with
// -iface, nor -url6 with -iface6; an interface name is not empty and holds
// no comma (the checker's ring is split at commas); -check is a round of
// its own, so it does not take -once; a -webhook URL is http or https;
// and unless only the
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

// Where the address checker of each family asks: with -iface (-iface6) the
// interface's label, "iface:<NAME>", alone; otherwise the -url (-url6)
// ring. The IPv6 one is empty when IPv6 is off.
std::string AddressRing(const Settings& settings);
std::string AddressRing6(const Settings& settings);

// Whether AAAA records are kept: -url6 or -iface6 names an IPv6 source.
bool DualStack(const Settings& settings);

}  // namespace kiro

#endif  // KIRO_AGENT_SETTINGS_H_
