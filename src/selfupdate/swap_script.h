// The swap scripts: run after the agent has ended, they put the verified
// download "down.tmp" in the executable's place, all in their working
// directory (the executable's folder).
//
// Every form takes the executable's base name and quotes it so that the
// interpreter reads it as one literal file name, whatever it contains.
#ifndef KIRO_SELFUPDATE_SWAP_SCRIPT_H_
#define KIRO_SELFUPDATE_SWAP_SCRIPT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kiro::selfupdate {

// The classic batch script for "cmd.exe /c": it waits two seconds, deletes
// "<name>.old", renames the executable to it and renames the download into
// its place. Six lines, each ended by a bare line feed; names in double
// quotes with every "%" doubled; lines 3 and 4 end in a blank. Between its
// two renames the executable's name is empty, so the updater installs with
// RenderWindowsSwapScript instead.
std::string RenderBatchScript(std::string_view exe_name);

// The batch script the updater runs on Windows (lines ended by CR LF, names
// quoted as above). It waits, about a minute at most, until no process with
// the id `agent_pid` is left (tasklist), then copies the executable to
// "<name>.old" and moves the download over the executable in one rename
// (move /y), which Windows refuses while any process still runs that
// executable; it tries again about once a second, two minutes at most. The
// name always holds a complete build: the old one until the rename, the new
// one after it. A backup that can't be written leaves the executable alone.
std::string RenderWindowsSwapScript(std::string_view exe_name, int64_t agent_pid);

// The same for an agent run as the Windows service `service_name`: however
// the swap ends (the new build in place, or the old one kept), the script
// then starts the service again with the system's sc.exe, so that whichever
// build holds the name runs as the service. Nothing else starts it meanwhile:
// the agent reported a clean stop, which the service manager's failure
// actions leave alone.
std::string RenderWindowsServiceSwapScript(std::string_view exe_name, int64_t agent_pid,
                                           std::string_view service_name);

// How the previous build runs again once the rollback script has put it back.
struct WindowsRestart {
  // The Windows service to start again with sc.exe; empty for a console.
  std::string service_name = {};
  // Without a service: whether to start the executable again, in a console
  // of its own, with `args` (each must be BatchQuotable).
  bool console = false;
  std::vector<std::string> args = {};
};

// True when `text` can be written as one argument of a batch line: it holds
// no double quote and no line break.
bool BatchQuotable(std::string_view text);

// The batch script that puts the previous build back on Windows, where the
// running build's file cannot be replaced: it waits as the swap does until
// no process with the id `agent_pid` is left, then moves "<name>.old" over
// the executable in one rename (move /y), trying again about once a second,
// two minutes at most, and then starts whichever build holds the name as
// `restart` says. Lines ended by CR LF, names quoted as above.
std::string RenderWindowsRollbackScript(std::string_view exe_name, int64_t agent_pid,
                                        const WindowsRestart& restart);

// The same for "/bin/sh": names in single quotes (a "'" inside written as
// '\''), "--" before them so a leading "-" is no option. It waits, 60 s at
// most, until no process with the id `agent_pid` is left (kill -0), keeps
// the executable as "<name>.old" by a hard link (a copy where links are not
// possible) and renames the download over the executable (rename(2) replaces
// the name in one step). When the backup can't be made the executable stays
// as it is.
std::string RenderShellScript(std::string_view exe_name, int64_t agent_pid);

}  // namespace kiro::selfupdate

#endif  // KIRO_SELFUPDATE_SWAP_SCRIPT_H_
