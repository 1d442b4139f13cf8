#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>

#include "platform/console.h"
#include "platform/errno_text_posix.h"
#include "platform/process.h"
#include "platform/spawn_setup_posix.h"

namespace kiro::platform {
namespace {

Error SpawnError(const std::string& script_path, const std::string& dir, int err) {
  return Error::Plain("start /bin/sh " + script_path + " in " + dir + ": " + ErrnoText(err));
}

}  // namespace

Result<int64_t> StartScriptDetached(const std::string& script_path, const std::string& dir,
                                    const FileLock* hand_over) {
  SpawnSetup setup;
  if (!setup.ok()) return SpawnError(script_path, dir, ENOMEM);
  // Its own session, so the script is not part of our process group and is
  // not hit by a signal meant for the agent while it swaps the files.
  // SIGPIPE back at its default, which the agent's own streams turned off.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  int err = posix_spawnattr_setsigdefault(setup.attr(), &defaults);
  if (err == 0)
    err = posix_spawnattr_setflags(setup.attr(), POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF);
  if (err != 0) return SpawnError(script_path, dir, err);
  posix_spawn_file_actions_t* actions = setup.actions();
  err = posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (err == 0)
    err = posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (err == 0) err = posix_spawn_file_actions_adddup2(actions, STDOUT_FILENO, STDERR_FILENO);
  if (err == 0) err = posix_spawn_file_actions_addchdir_np(actions, dir.c_str());
  // A descriptor duplicated onto itself loses its close-on-exec flag
  // (glibc 2.29 and later), so the script keeps the lock.
  if (err == 0 && hand_over != nullptr) {
    const int fd = static_cast<int>(hand_over->native());
    err = posix_spawn_file_actions_adddup2(actions, fd, fd);
  }
  if (err != 0) return SpawnError(script_path, dir, err);

  char arg0[] = "sh";
  std::string script = script_path;
  char* argv[] = {arg0, script.data(), nullptr};
  pid_t pid = 0;
  // glibc reports a failed chdir or exec here, in the parent.
  err = posix_spawn(&pid, "/bin/sh", actions, setup.attr(), argv, environ);
  if (err != 0) return SpawnError(script_path, dir, err);
  return static_cast<int64_t>(pid);
}

int64_t CurrentProcessId() { return static_cast<int64_t>(getpid()); }

void ExitProcess(int status) {
  // The lines still queued for the standard streams go out first, within a
  // bound; then anything a library left in the C runtime's buffers. No
  // destructors run: other threads keep going until the process is gone, and
  // must not see their objects torn down.
  FlushStandardStreams();
  (void)std::fflush(nullptr);
  _exit(status);
}

}  // namespace kiro::platform
