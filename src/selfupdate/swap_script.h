// The swap script: run after the agent has ended, it waits, deletes the
// previous backup, renames the executable to "<name>.old" and renames the
// download "down.tmp" into its place, all in its working directory.
//
// Both forms take the executable's base name and quote it so that the
// interpreter reads it as one literal file name, whatever it contains.
#ifndef KIRO_SELFUPDATE_SWAP_SCRIPT_H_
#define KIRO_SELFUPDATE_SWAP_SCRIPT_H_

#include <string>
#include <string_view>

namespace kiro::selfupdate {

// The batch script for "cmd.exe /c": six lines, each ended by a bare line
// feed; names in double quotes with every "%" doubled. Lines 3 and 4 end in
// a blank.
std::string RenderBatchScript(std::string_view exe_name);

// The same steps for "/bin/sh", with the same safety: names in single
// quotes (a "'" inside written as '\''), "--" before them so a leading "-" is
// no option, a missing backup no failure, and, like "ren", a rename never
// replaces a file that is still there (so a failed backup leaves the
// executable in place). `wait_seconds` is the pause before the swap (the
// agent must have ended by then; 2 in production).
std::string RenderShellScript(std::string_view exe_name, int wait_seconds);

}  // namespace kiro::selfupdate

#endif  // KIRO_SELFUPDATE_SWAP_SCRIPT_H_
