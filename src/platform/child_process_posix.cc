#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/child_process.h"
#include "platform/errno_text_posix.h"
#include "platform/system.h"

namespace kiro::platform {
namespace {

constexpr int64_t kDestructorGraceMs = 2000;
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// Owns the file actions of one start.
class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }

  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_ = false;
};

class PosixChildProcess final : public ChildProcess {
 public:
  explicit PosixChildProcess(pid_t pid) : pid_(pid) {}
  PosixChildProcess(const PosixChildProcess&) = delete;
  PosixChildProcess& operator=(const PosixChildProcess&) = delete;
  ~PosixChildProcess() override { StopChild(kDestructorGraceMs); }

  int64_t pid() const override { return pid_; }
  bool Running() override { return Poll(); }
  void Stop(int64_t grace_ms) override { StopChild(grace_ms); }

 private:
  bool Poll() {
    if (reaped_) return false;
    pid_t got = 0;
    do {
      got = waitpid(pid_, nullptr, WNOHANG);
    } while (got < 0 && errno == EINTR);
    // An error (ECHILD) also means that there is no child left to wait for.
    if (got != 0) reaped_ = true;
    return !reaped_;
  }

  void StopChild(int64_t grace_ms) {
    if (!Poll()) return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(grace_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!Poll()) return;
      std::this_thread::sleep_for(kPollInterval);
    }
    if (!Poll()) return;
    kill(pid_, SIGKILL);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }

  const pid_t pid_;
  bool reaped_ = false;
};

}  // namespace

Result<std::unique_ptr<ChildProcess>> ChildProcess::Start(const std::vector<std::string>& argv) {
  if (argv.empty()) return Error::Plain("start child process: no program given");
  FileActions actions;
  if (!actions.ok()) return Error::Plain("start " + argv[0] + ": " + ErrnoText(ENOMEM));
  int err = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (err == 0)
    err = posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (err == 0) err = posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
  if (err != 0) return Error::Plain("start " + argv[0] + ": " + ErrnoText(err));

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  err = posix_spawn(&pid, argv[0].c_str(), actions.get(), nullptr, args.data(), environ);
  if (err != 0) return Error::Plain("start " + argv[0] + ": " + ErrnoText(err));
  return std::unique_ptr<ChildProcess>(std::make_unique<PosixChildProcess>(pid));
}

Result<std::string> FindProgramOnPath(const std::string& program, const std::string& path) {
  size_t start = 0;
  for (;;) {
    const size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? end : end - start);
    // An empty entry names the working directory.
    if (dir.empty()) dir = ".";
    std::string candidate = dir;
    candidate += '/';
    candidate += program;
    struct stat info {};
    if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return Error::Plain(program + " not found on PATH");
}

}  // namespace kiro::platform
