#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "platform/errno_text_posix.h"
#include "platform/hook_environment.h"
#include "platform/hook_output.h"
#include "platform/hook_process.h"
#include "platform/scoped_fd_posix.h"
#include "platform/spawn_setup_posix.h"

namespace kiro::platform {
namespace {

using Clock = std::chrono::steady_clock;

// The longest wait between looks at whether the hook has ended: its end
// does not wake poll() while a process it left behind still holds the pipe.
constexpr int kExitCheckMs = 20;
constexpr size_t kReadChunk = 16384;

Error StartError(const std::string& program, int err) {
  return Error::Plain("start hook " + program + ": " + ErrnoText(err));
}

// A new process group led by the child; no signal blocked or ignored that
// the hook would not expect (the agent ignores SIGPIPE, and the calling
// thread may block signals); standard input on the null device, output and
// error into `out`, and nothing else of ours open.
int PrepareSpawn(SpawnSetup& setup, int out) {
  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  int err = posix_spawnattr_setpgroup(setup.attr(), 0);
  if (err == 0) err = posix_spawnattr_setsigmask(setup.attr(), &none);
  if (err == 0) err = posix_spawnattr_setsigdefault(setup.attr(), &defaults);
  if (err == 0) {
    err = posix_spawnattr_setflags(
        setup.attr(), POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  posix_spawn_file_actions_t* actions = setup.actions();
  if (err == 0) {
    err = posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (err == 0) err = posix_spawn_file_actions_adddup2(actions, out, STDOUT_FILENO);
  if (err == 0) err = posix_spawn_file_actions_adddup2(actions, out, STDERR_FILENO);
  // Descriptors opened elsewhere in the agent without O_CLOEXEC (a library's)
  // must not reach the hook either.
  if (err == 0) err = posix_spawn_file_actions_addclosefrom_np(actions, STDERR_FILENO + 1);
  return err;
}

// Reads what the pipe holds now. False once every writer has closed it (or
// it failed: nothing more will come from it either way).
bool ReadAvailable(int fd, HookOutputKeeper& keeper) {
  char buffer[kReadChunk];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      keeper.Add(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// True once the child has ended. It stays a zombie, unreaped, so that its
// id, which is also its group's, cannot be taken by another process before
// the group is signalled.
bool Ended(pid_t pid) {
  siginfo_t info{};
  int got = 0;
  do {
    got = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (got < 0 && errno == EINTR);
  return got < 0 || info.si_pid == pid;
}

int Reap(pid_t pid) {
  int status = 0;
  pid_t got = 0;
  do {
    got = waitpid(pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return -1;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// Reads the hook's output until it ends or its time is up, then ends what
// is left in its group and reaps the hook.
HookOutcome Collect(pid_t pid, int read_fd, const HookRequest& request) {
  HookOutcome outcome;
  HookOutputKeeper keeper(&outcome, request.output_cap);
  const auto deadline = Clock::now() + std::chrono::milliseconds(request.timeout_ms);
  bool open = true;
  while (!Ended(pid)) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      outcome.timed_out = true;
      break;
    }
    if (!open) {
      // Output closed, process still running: only its end can be waited for.
      poll(nullptr, 0, static_cast<int>(std::min<int64_t>(left, kExitCheckMs)));
      continue;
    }
    pollfd ready{read_fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(std::min<int64_t>(left, kExitCheckMs))) > 0) {
      open = ReadAvailable(read_fd, keeper);
    }
  }
  // What the hook wrote before it ended is in the pipe already.
  if (open && !outcome.timed_out) ReadAvailable(read_fd, keeper);
  kill(-pid, SIGKILL);
  outcome.exit_status = Reap(pid);
  return outcome;
}

}  // namespace

Result<HookOutcome> RunHook(const HookRequest& request) {
  std::vector<std::string> current;
  for (char** entry = environ; *entry != nullptr; ++entry) current.emplace_back(*entry);
  Result<std::vector<std::string>> env =
      HookEnvironment(current, request.set, request.remove, EnvNameCase::kExact);
  if (!env.ok()) return Error::Plain("start hook " + request.program, env.error());
  std::vector<char*> envp;
  envp.reserve(env.value().size() + 1);
  for (std::string& entry : env.value()) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return StartError(request.program, errno);
  const ScopedFd read_end(fds[0]);
  ScopedFd write_end(fds[1]);
  // Only our end: the child's output stays blocking.
  if (fcntl(read_end.get(), F_SETFL, O_NONBLOCK) != 0) return StartError(request.program, errno);

  SpawnSetup setup;
  if (!setup.ok()) return StartError(request.program, ENOMEM);
  int err = PrepareSpawn(setup, write_end.get());
  if (err != 0) return StartError(request.program, err);
  std::string program = request.program;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = 0;
  // glibc reports a failed exec here, in the parent, and returns only once
  // the child has its own group.
  err = posix_spawn(&pid, program.c_str(), setup.actions(), setup.attr(), argv, envp.data());
  if (err != 0) return StartError(request.program, err);
  write_end.Close();

  return Collect(pid, read_end.get(), request);
}

}  // namespace kiro::platform
