// The lock file that lets one agent per folder change the folder's builds
// (platform/file_lock.h), and the notes its holder leaves in it.
#ifndef KIRO_SELFUPDATE_UPDATE_LOCK_H_
#define KIRO_SELFUPDATE_UPDATE_LOCK_H_

namespace kiro::selfupdate {

inline constexpr char kLockFileName[] = "kiroagt-update.lock";
// An agent downloading; a swap handed to its script; a probation's files
// being read or changed.
inline constexpr char kDownloadNote[] = "download";
inline constexpr char kSwapNote[] = "swap";
inline constexpr char kProbationNote[] = "probation";

}  // namespace kiro::selfupdate

#endif  // KIRO_SELFUPDATE_UPDATE_LOCK_H_
