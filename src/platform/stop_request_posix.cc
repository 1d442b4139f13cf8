#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <utility>

#include "platform/stop_request.h"

namespace kiro::platform {
namespace {

std::atomic<int> g_requests{0};
int g_pipe_write = -1;  // set once before the handlers are installed

// Only async-signal-safe calls: the first signal is handed to the watcher
// thread through the pipe, a later one ends the process.
void OnStopSignal(int sig) {
  if (g_requests.fetch_add(1) > 0) _exit(0);
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  (void)!write(g_pipe_write, &byte, 1);
  errno = saved;
}

std::string SignalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "SIGTERM";
  }
}

}  // namespace

void WatchStopRequests(std::function<void(const std::string& name)> on_stop) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;  // no watcher: the signals keep their default
  g_pipe_write = fds[1];
  std::thread([read_fd = fds[0], on_stop = std::move(on_stop)] {
    unsigned char byte = 0;
    ssize_t n = 0;
    do {
      n = read(read_fd, &byte, 1);
    } while (n < 0 && errno == EINTR);
    if (n == 1) on_stop(SignalName(byte));
  }).detach();

  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  // A closed terminal or a supervisor's hang-up stops the agent as cleanly as
  // SIGTERM does, its queued log lines written out.
  sigaction(SIGHUP, &action, nullptr);
}

}  // namespace kiro::platform
