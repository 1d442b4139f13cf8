// The self-updater task (-u): once a minute it compares the update server's
// Last-Modified with the executable's modification time; when the server's
// copy is more than 60 s newer it downloads it to "down.tmp" in the
// executable's own folder, verifies its signature, writes the swap script
// beside it, starts the script detached and ends the process with status 0.
//
// Safe under supervisors that restart the agent at once and with several
// agents in one folder:
// - Everything happens in the folder of the running executable (found from
//   the process itself), whatever the working directory.
// - One agent per folder installs: an attempt takes the lock file
//   "kiroagt-update.lock" (platform/file_lock.h) before it writes anything
//   and hands it to the swap script, which holds it until the swap is done.
//   An agent that finds a swap pending there ends with status 0 so that the
//   swap can finish and its supervisor starts the new build; one that finds
//   another agent downloading tries again later.
// - The script waits for this process to be gone and installs with one
//   rename, the previous build kept as "<name>.old" (swap_script.h).
// - "down.tmp" is deleted after every failed attempt. A download refused
//   after it was complete (a bad signature, or any later failure) is
//   remembered by its Last-Modified and length and not fetched again; other
//   failures are tried again after a pause that doubles from 30 s to 30 min.
// - A Last-Modified more than a day ahead of this machine's clock is not
//   believed (it would be set as the executable's time and block every later
//   update), and an executable time that far ahead blocks nothing.
// - With a probation (probation.h), the state that puts the new build on
//   probation is written just before the script starts. A server file that
//   was rolled back in this folder is not fetched again for a day, unless
//   it changes.
// - A new build is installed after a random delay of up to `spread_seconds`
//   (so a fleet does not restart in the same minute); the checks go on every
//   60 s meanwhile, and whatever the server holds when the delay is over is
//   what is downloaded.
//
// Nothing but the lock file, the scratch file and, for a verified download,
// the script and the probation's state is written before the script runs;
// the task itself never touches the running executable or its backup (the
// script does, and a rollback, probation.h). Without a release key the task
// still checks, but never downloads or installs anything.
//
// One thread runs the task; it shares no state with the other tasks.
#ifndef KIRO_SELFUPDATE_AUTO_UPDATE_H_
#define KIRO_SELFUPDATE_AUTO_UPDATE_H_

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/build_constants.h"
#include "base/logger.h"
#include "base/result.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/file_lock.h"
#include "platform/http_transport.h"
#include "platform/process.h"
#include "platform/proxy_env.h"
#include "selfupdate/probation.h"
#include "selfupdate/scratch_guard.h"
#include "selfupdate/update_server.h"
#include "selfupdate/update_verifier.h"
#include "selfupdate/win_path.h"

namespace kiro::selfupdate {

// What the task needs from outside. Every member is given by the caller: the
// agent passes the process's own objects, a test its fakes. The references
// are not owned and must outlive the task.
struct AutoUpdateDeps {
  platform::HttpTransport& transport;
  platform::Clock& clock;
  platform::Sleeper& sleeper;
  Logger& log;
  // Standard output, for the start lines (which carry no time stamp).
  LineSink& out;
  // Chooses the proxy of each update request.
  platform::WebProxyRules proxy;
  // Draws the delay before a new build is installed.
  platform::RandomSource& random;
  // Starts the swap script detached, handing it the lock; gives its process id.
  std::function<Result<int64_t>(const std::string& script, const std::string& dir,
                                const platform::FileLock* lock)>
      start_script;
  // Ends the process. In production it does not return; when it does (tests),
  // the task returns from Run.
  std::function<void(int status)> exit_process;
  // Shares the scratch file with a stop.
  ScratchGuard& scratch;
};

struct AutoUpdateConfig {
  std::string working_dir;  // the process's working directory
  std::string started_as;   // the program's first argument
  // The running executable's path as the process knows it; empty: taken from
  // the working directory and `started_as`.
  std::string exe_path;
  // The process the swap script waits for.
  int64_t pid = 0;
  // The bound of the random delay before a new build is installed; 0: at once.
  int64_t spread_seconds = 0;
  // Logged at start: why the configured spread was not taken.
  std::string spread_note;
  // How long an installed build has to prove itself (probation.h); 0: no
  // probation, the build is kept as it is.
  int64_t probation_seconds = 0;
  // Logged at start: why the configured probation was not taken.
  std::string probation_note;
  std::string update_host;  // host[:port] of the update server
  // Base64 of the release key's DER SubjectPublicKeyInfo; empty: none.
  std::string release_key;
  std::string system = build::kSystemName;  // picks the path rules, file name and script
  // The Windows service this agent runs as, which the swap script starts
  // again once it is done; empty for an agent run from a console.
  std::string service_name;
  std::string arch = build::kArchName;
  UpdateBounds bounds;
};

// The default of KIRO_UPDATE_SPREAD and the largest value taken, in seconds.
inline constexpr int64_t kDefaultUpdateSpreadSeconds = 600;
inline constexpr int64_t kMaxUpdateSpreadSeconds = int64_t{7} * 86400;

// What the self-updater takes from the start configuration
// (agent/start_config.h).
struct UpdateSettings {
  // host[:port] of the update server: KIRO_UPDATE_HOST when set and not
  // empty, otherwise the build's.
  std::string update_host = build::kUpdateHost;
  // KIRO_UPDATE_SPREAD (whole seconds, 0 to kMaxUpdateSpreadSeconds) when
  // set, otherwise the default.
  int64_t spread_seconds = kDefaultUpdateSpreadSeconds;
  // Logged at start: why the configured spread was not taken.
  std::string spread_note;
  // KIRO_UPDATE_PROBATION (whole seconds, 0 to kMaxProbationSeconds) when
  // set, otherwise the default.
  int64_t probation_seconds = kDefaultProbationSeconds;
  // Logged at start: why the configured probation was not taken.
  std::string probation_note;
  // Base64 of the release key's DER SubjectPublicKeyInfo: the build's
  // (KIRO_UPDATE_PUBKEY), never a variable's.
  std::string release_key = build::kUpdatePubKey;
};

class AutoUpdate {
 public:
  // How a pass ended, and so what follows it.
  enum class PassEnd {
    kWatch,   // pause 60 s
    kRetry,   // an update attempt failed: pause 30 s
    kExited,  // the script was started and the process told to end
  };

  AutoUpdate(AutoUpdateDeps deps, AutoUpdateConfig config);

  // The task: Start, then Step until an update hands over.
  void Run();

  // Task start: prints the start lines, takes the executable path and its
  // folder, and reads the release key (logging once when there is no usable
  // one).
  void Start();
  // One pass: the check and, when an update is due, an attempt. Call Start first.
  PassEnd Pass();
  // One pass and the pause that follows it. False once the process was told
  // to end (then there is no pause).
  bool Step();

  bool need_update() const { return need_update_; }
  const std::string& exe_path() const { return my_; }
  const std::string& dir() const { return dir_; }

 private:
  // A build on the server, as a check sees it.
  struct BuildId {
    std::string last_modified;  // the header's text
    int64_t length = -1;        // bytes; -1 when unknown
  };
  enum class AttemptEnd {
    kHandedOver,  // the process was told to end
    kFailed,      // tried again after the back-off
    kRefused,     // complete but refused: remembered, not fetched again
    kBusy,        // another agent is installing here: tried again in 30 s
  };

  void Check();
  AttemptEnd Attempt();
  // Downloads to the scratch file; true when it is complete.
  bool Download(std::array<uint8_t, 32>* digest, int64_t* length);
  Error WriteScript();
  // Deletes the scratch file, if there is one; logs when that fails.
  void Discard();
  // Remembers the server's build as refused and says so.
  void Refuse(int64_t length);
  // Refused here, or rolled back in this folder within the day.
  bool IsRefused(const BuildId& build);
  // Puts the build about to be installed on probation.
  Error WriteProbation(const std::array<uint8_t, 32>& digest, int64_t length);
  // True when a pass should make an attempt now.
  bool AttemptDue();
  // The earliest time of the next attempt.
  int64_t NextAttemptNanos() const;
  int64_t DrawSpreadNanos();

  AutoUpdateDeps deps_;
  AutoUpdateConfig config_;
  PathStyle style_;
  std::string url_;
  std::string url_shown_;  // url_ as the log shows it, without user information
  std::string dir_;
  std::string my_;
  std::string tmpfile_;
  std::string batfile_;
  std::string lockfile_;
  // The decoded release key; nullopt when there is none to verify with.
  std::optional<std::string> release_key_der_;
  int64_t last_modified_time_ = 0;  // Unix seconds
  bool need_update_ = false;
  // The build of the latest check that read a believable Last-Modified.
  std::optional<BuildId> server_;
  // Builds refused after a complete download, latest last.
  std::deque<BuildId> refused_;
  // The rolled-back build last said to be held back, so it is said once.
  std::optional<BuildId> held_back_;
  std::string probation_file_;
  std::string rollback_file_;
  // When the drawn delay before installing is over; set once the first
  // newer build is found.
  std::optional<int64_t> install_at_;
  // Failed attempts in a row, the build they were for, and when the next
  // may start.
  int failures_ = 0;
  std::optional<BuildId> failed_build_;
  int64_t retry_at_ = 0;
};

// The production settings: the update host and the spread from `settings`;
// the release key, system and architecture are the build's.
AutoUpdateConfig AutoUpdateConfigFor(std::string working_dir, std::string started_as,
                                     const UpdateSettings& settings);

// The task body (-u): the self-updater run until it hands over to the swap
// script, which ends the process.
void StartAutoUpdate(AutoUpdateDeps deps, AutoUpdateConfig config);

}  // namespace kiro::selfupdate

#endif  // KIRO_SELFUPDATE_AUTO_UPDATE_H_
