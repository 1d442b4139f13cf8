// A new build's probation: after a swap the new build must show that it
// works (one good round: a probe answered and a signed API call answered
// with success) before its probation ends, or the previous build, kept as
// "<name>.old", is put back under the executable's name.
//
// The build that installs writes "kiroagt-probation" (probation_files.h)
// just before its swap script runs. Every start with -u in the folder then
// runs Start: when the file under the executable's name is the build on
// probation, the start is counted, and the third start without a good round,
// or a start after the deadline, rolls back at once. While on probation,
// Watch looks once a second: a good round marks the build good (the file is
// deleted, one line logged); the deadline passing rolls back. A rollback
// renames "<name>.old" over the executable's name (one rename: the name
// always holds a complete build), writes "kiroagt-rollback" and ends the
// process with status 3, so that the supervisor starts the previous build,
// whose Start logs one line and tells the event sink. On Windows, where the
// file of a running program cannot be replaced, the rollback script
// (swap_script.h) renames once the process has ended (status 0, a clean stop
// that the service's failure actions leave alone) and starts the previous
// build again.
//
// Several agents may share a folder: every read and change of the two files
// happens under the folder's update lock (update_lock.h), so a start is
// counted once and one agent rolls back; the others see the rollback at
// their next look and end too.
//
// Start and Watch run on one thread; ProbeAnswered, ApiCallSucceeded,
// on_probation and rollbacks may be called from any thread.
#ifndef KIRO_SELFUPDATE_PROBATION_H_
#define KIRO_SELFUPDATE_PROBATION_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/event.h"
#include "base/logger.h"
#include "base/result.h"
#include "platform/clock.h"
#include "platform/file_lock.h"
#include "selfupdate/probation_files.h"
#include "selfupdate/swap_script.h"
#include "selfupdate/win_path.h"

namespace kiro::selfupdate {

// What probation needs from outside; the references are not owned and must
// outlive it.
struct ProbationDeps {
  platform::Clock& clock;
  platform::Sleeper& sleeper;
  Logger& log;
  // Told of `installed` and `rolled-back`; may be empty.
  EventSink notify;
  // Ends the process. In production it does not return.
  std::function<void(int status)> exit_process;
  // Starts the Windows rollback script detached, handing it the lock; gives
  // its process id.
  std::function<Result<int64_t>(const std::string& script, const std::string& dir,
                                const platform::FileLock* lock)>
      start_script;
};

struct ProbationConfig {
  std::string exe_path;  // the executable's name in its folder
  PathStyle style = BuildPathStyle();
  // The running build as people name it ("1.3.13 (<build time>)").
  std::string build_name;
  // The process the Windows rollback script waits for.
  int64_t pid = 0;
  // How the Windows rollback script starts the previous build again.
  WindowsRestart restart;
  // This process runs a build that a swap has replaced under its name since
  // it started (platform::ExecutableReplaced).
  bool replaced = false;
};

// The default of KIRO_UPDATE_PROBATION, in seconds; 0 turns probation off.
inline constexpr int64_t kDefaultProbationSeconds = 600;
inline constexpr int64_t kMaxProbationSeconds = int64_t{7} * 86400;
// Starts without a good round after which a build is rolled back at once.
inline constexpr int64_t kMaxProbationStarts = 3;
// The status a rolled-back build ends with on POSIX: a failure, and not one
// of the configuration errors (1, 2) after which the packaged systemd unit
// does not restart, so that the supervisor starts the previous build.
inline constexpr int kRolledBackStatus = 3;

class Probation {
 public:
  Probation(ProbationDeps deps, ProbationConfig config);

  // Once, at a start with -u, before the tasks: reports a rollback not yet
  // reported, and counts a start of the build on probation, rolling back at
  // once when it is due. A process that a swap overtakes (it started the
  // previous build just before the rename, or while the script still runs)
  // ends with status 0 instead, so that its supervisor starts the build on
  // probation.
  void Start();
  // Looks once a second while on probation; returns once off probation.
  void Watch();
  // One look; false once off probation.
  bool Look();

  // The halves of a good round; thread-safe.
  void ProbeAnswered() { probe_answered_ = true; }
  void ApiCallSucceeded() { api_succeeded_ = true; }

  bool on_probation() const { return on_probation_; }
  // Rollbacks in this folder, as the rollback record counts them.
  int64_t rollbacks() const { return rollbacks_; }

 private:
  enum class LockWait {
    kNone,              // one try
    kBrief,             // a little, for another agent, but not for a swap's script
    kBriefThroughSwap,  // a little, for a swap's script too
  };
  // The folder's update lock, or null when another process holds it.
  std::unique_ptr<platform::FileLock> TakeLock(LockWait wait);
  // The SHA-256 of the file under the executable's name, read once.
  Result<std::string> ExeSha256();
  // The file under the executable's name is the build on probation.
  bool SwapDone();
  void ReportRollback();
  void TellInstalled(const ProbationState& state);
  // Puts the previous build back and ends the process; with `lock` held.
  void RollBack(const ProbationState& state, const std::string& why,
                const platform::FileLock& lock);
  // Puts `backup_` under the executable's name: at once on POSIX; on Windows
  // through the rollback script once this process has ended.
  Error PutBack(const platform::FileLock& lock);
  int64_t NowSeconds();

  ProbationDeps deps_;
  const ProbationConfig config_;
  const std::string dir_;
  const std::string exe_;
  const std::string backup_;
  const std::string state_file_;
  const std::string record_file_;
  const std::string lock_file_;
  // This process's build when it is the one on probation.
  std::string my_sha256_;
  // The file under the executable's name, hashed at most once (ExeSha256).
  std::optional<std::string> exe_sha256_;
  int64_t started_seconds_ = 0;
  // Start found the lock held by a swap's script.
  bool swap_pending_ = false;
  std::atomic<bool> probe_answered_ = false;
  std::atomic<bool> api_succeeded_ = false;
  std::atomic<bool> on_probation_ = false;
  std::atomic<int64_t> rollbacks_ = 0;
};

// This build as people name it: its version and build time.
std::string RunningBuildName();

}  // namespace kiro::selfupdate

#endif  // KIRO_SELFUPDATE_PROBATION_H_
