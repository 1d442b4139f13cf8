// The path rules of the self-updater: how it turns the name it was started by
// into the executable's path, for Windows paths and for POSIX paths. Pure
// text functions, so both sets are tested on every system.
//
// Windows rules follow the Windows path grammar: "\" and "/" both separate,
// a volume is a drive letter with a colon ("C:") or a UNC share
// ("\\server\share"). POSIX rules know only "/".
#ifndef KIRO_SELFUPDATE_WIN_PATH_H_
#define KIRO_SELFUPDATE_WIN_PATH_H_

#include <string>
#include <string_view>

namespace kiro::selfupdate {

enum class PathStyle { kWindows, kPosix };

// The style of the system the program was built for.
PathStyle BuildPathStyle();

// Windows: a drive letter, a colon and a separator ("C:\x"), or a UNC share
// followed by a separator ("\\server\share\x"). "C:x" and "\x" are relative
// (to a drive's current directory, or to the current drive).
// POSIX: a leading "/".
bool IsAbsPath(PathStyle style, std::string_view path);

// The shortest path naming the same file by lexical processing alone:
// repeated separators collapse, "." elements go, ".." removes the element
// before it (never climbing above the root or the volume), and an empty
// result is ".". On Windows every "/" becomes "\" and the volume is kept as
// written.
std::string CleanPath(PathStyle style, std::string_view path);

// `dir` and `name` joined by the style's separator, then cleaned.
std::string JoinPath(PathStyle style, std::string_view dir, std::string_view name);

// The last element of `path` (trailing separators ignored; on Windows after
// the volume); "." for an empty path, the separator for a root.
std::string BaseName(PathStyle style, std::string_view path);

// The folder of `path`: everything before its last element, cleaned; "."
// when it has no folder part.
std::string DirName(PathStyle style, std::string_view path);

// The executable's name from the name the program was started by. Windows:
// ".exe" is appended unless the name already ends in it in any letter case
// (a name of fewer than four characters always gets it). POSIX: unchanged.
std::string ExeName(PathStyle style, std::string_view started_as);

}  // namespace kiro::selfupdate

#endif  // KIRO_SELFUPDATE_WIN_PATH_H_
