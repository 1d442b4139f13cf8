// The self-updater task (-u): once a minute it compares the update server's
// Last-Modified with the executable's modification time; when the server's
// copy is more than 60 s newer it downloads it to "down.tmp" in the working
// directory, verifies its signature, writes the swap script beside it, starts
// the script detached and ends the process with status 0.
//
// Nothing but the scratch file and, for a verified download, the script is
// written before the script runs; the running executable and its backup are
// only ever touched by the script. Without a release key the task still
// checks, but never downloads or installs anything.
//
// One thread runs the task; it shares no state with the other tasks.
#ifndef KIRO_SELFUPDATE_AUTO_UPDATE_H_
#define KIRO_SELFUPDATE_AUTO_UPDATE_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "agent/build_constants.h"
#include "base/logger.h"
#include "base/result.h"
#include "platform/clock.h"
#include "platform/http_transport.h"
#include "platform/process.h"
#include "platform/proxy_env.h"
#include "selfupdate/update_server.h"
#include "selfupdate/update_verifier.h"
#include "selfupdate/win_path.h"

namespace kiro::selfupdate {

// What the task needs from outside. The references are not owned and must
// outlive the task.
struct AutoUpdateDeps {
  platform::HttpTransport& transport;
  platform::Clock& clock;
  platform::Sleeper& sleeper;
  Logger& log;
  // Standard output, for the start lines (which carry no time stamp).
  LineSink& out;
  platform::EnvLookup env = platform::ProcessEnv();
  // Starts the swap script detached; gives its process id.
  std::function<Result<int64_t>(const std::string& script, const std::string& dir)> start_script =
      platform::StartScriptDetached;
  // Ends the process. In production it does not return; when it does (tests),
  // the task returns from Run.
  std::function<void(int status)> exit_process = platform::ExitProcess;
};

struct AutoUpdateConfig {
  std::string working_dir;  // the process's working directory
  std::string started_as;   // the program's first argument
  std::string update_host;  // host[:port] of the update server
  // Base64 of the release key's DER SubjectPublicKeyInfo; empty: none.
  std::string release_key;
  std::string system = build::kSystemName;  // picks the path rules, file name and script
  std::string arch = build::kArchName;
  UpdateBounds bounds;
  int swap_wait_seconds = 2;  // the script's pause before it swaps the files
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

  // Task start: takes the executable path, prints the start lines and reads
  // the release key (logging once when there is no usable one).
  void Start();
  // One pass: the check and, when an update is due, an attempt. Call Start first.
  PassEnd Pass();
  // One pass and the pause that follows it. False once the process was told
  // to end (then there is no pause).
  bool Step();

  bool need_update() const { return need_update_; }
  const std::string& exe_path() const { return my_; }

 private:
  void Check();
  // True when the process was told to end.
  bool Attempt();
  // Downloads to the scratch file; true when it is complete.
  bool Download(std::array<uint8_t, 32>* digest);
  bool WriteScript();

  AutoUpdateDeps deps_;
  AutoUpdateConfig config_;
  PathStyle style_;
  std::string url_;
  std::string dir_;
  std::string my_;
  std::string tmpfile_;
  std::string batfile_;
  // The decoded release key; nullopt when there is none to verify with.
  std::optional<std::string> release_key_der_;
  int64_t last_modified_time_ = 0;  // Unix seconds
  bool need_update_ = false;
};

// The production settings: the update host is KIRO_UPDATE_HOST from `env`
// when set and not empty, otherwise the build's; the release key, system and
// architecture are the build's.
AutoUpdateConfig AutoUpdateConfigFor(std::string working_dir, std::string started_as,
                                     const platform::EnvLookup& env);

// Starts the self-updater (-u) on a thread of its own, which runs until the
// process ends. `started_as` is the program's first argument. The working
// directory and the environment are read here, once. The transport is the
// task's alone; clock, sleeper and log are shared, not owned, and must live
// until the process ends. Start lines go to standard output. When the working
// directory can't be read, that is logged and no task starts.
void StartAutoUpdate(const std::string& started_as,
                     std::unique_ptr<platform::HttpTransport> transport, platform::Clock& clock,
                     platform::Sleeper& sleeper, Logger& log);

}  // namespace kiro::selfupdate

#endif  // KIRO_SELFUPDATE_AUTO_UPDATE_H_
