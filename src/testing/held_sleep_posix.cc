#include "testing/held_sleep.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace kiro::testing {
namespace {

constexpr int kEventBoundMs = 60'000;

std::string ErrnoText() { return std::generic_category().message(errno); }

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Opened for reading and writing, a FIFO's open never waits for the other
// side, and its reader never meets an end of file.
int MakeFifo(const std::string& path) {
  if (mkfifo(path.c_str(), 0600) != 0) {
    ADD_FAILURE() << "mkfifo " << path << ": " << ErrnoText();
    return -1;
  }
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) ADD_FAILURE() << "open " << path << ": " << ErrnoText();
  return fd;
}

}  // namespace

HeldSleep::HeldSleep() {
  std::filesystem::create_directory(dir_ / "bin");
  dir_.Write("bin/sleep", "#!/bin/sh\necho \"sleep $*\" >> " + ShellQuoted(dir_ / "events") +
                              "\nread -r line < " + ShellQuoted(dir_ / "go") + "\n");
  std::filesystem::permissions(dir_ / "bin/sleep", std::filesystem::perms::owner_all);
  events_ = MakeFifo(dir_ / "events");
  go_ = MakeFifo(dir_ / "go");
}

HeldSleep::~HeldSleep() {
  if (seen_ && !ended_) {
    do {
      Release();
    } while (Next().starts_with("sleep"));
  }
  // Gone before they close: a later report or release then fails at once
  // instead of waiting for a reader or writer that will never come.
  std::error_code ec;
  std::filesystem::remove(dir_ / "events", ec);
  std::filesystem::remove(dir_ / "go", ec);
  if (events_ >= 0) close(events_);
  if (go_ >= 0) close(go_);
}

std::string HeldSleep::Wrap(const std::string& script) const {
  dir_.Write("wrapper.sh", "PATH=" + ShellQuoted(dir_ / "bin") + ":\"$PATH\" /bin/sh " +
                               ShellQuoted(script) + "\necho end >> " +
                               ShellQuoted(dir_ / "events") + "\n");
  return dir_ / "wrapper.sh";
}

std::string HeldSleep::Next() {
  std::string line;
  for (;;) {
    pollfd ready{.fd = events_, .events = POLLIN, .revents = 0};
    const int polled = poll(&ready, 1, kEventBoundMs);
    if (polled < 0 && errno == EINTR) continue;
    char c = 0;
    if (polled <= 0 || read(events_, &c, 1) != 1) {
      ADD_FAILURE() << "no word from the script within " << kEventBoundMs << " ms";
      return "";
    }
    if (c == '\n') break;
    line += c;
  }
  seen_ = true;
  ended_ = line == "end";
  return line;
}

void HeldSleep::Release() {
  if (write(go_, "\n", 1) != 1) ADD_FAILURE() << "release: " << ErrnoText();
}

}  // namespace kiro::testing
