#include <errno.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/errno_text_posix.h"

namespace kiro::platform {
namespace {

class FdSink : public LineSink {
 public:
  // `name` says which stream this is in the line written to `other` when it
  // breaks; `other` is looked up then, so the two sinks may refer to each
  // other.
  FdSink(int fd, const char* tag, const char* name, LineSink& (*other)())
      : fd_(fd), tag_(tag), name_(name), other_(other) {}

  // One write(2) per line; a pipe or terminal takes lines of up to PIPE_BUF
  // atomically, and longer ones are finished in a loop. A line that cannot be
  // written is dropped. A pipe whose reader is gone never takes another line:
  // from then on its lines are dropped at once, and the other stream gets one
  // line saying so, so that the agent goes on with the output it still has.
  void Write(std::string_view line) override {
    if (broken_.load(std::memory_order_relaxed)) return;
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EPIPE && !broken_.exchange(true)) {
          other_().Write(Clock::Create()->LogStamp() + " " + tag_ + ": " + name_ +
                         " cannot be written (" + ErrnoText(EPIPE) +
                         "): its lines are dropped from now on\n");
        }
        return;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
  }

 private:
  const int fd_;
  const char* const tag_;
  const char* const name_;
  LineSink& (*const other_)();
  std::atomic<bool> broken_ = false;
};

}  // namespace

LineSink& StandardErrorStream() {
  static FdSink* const sink =
      new FdSink(STDERR_FILENO, "log", "standard error", StandardOutputStream);
  return *sink;
}

LineSink& StandardOutputStream() {
  static FdSink* const sink =
      new FdSink(STDOUT_FILENO, "output", "standard output", StandardErrorStream);
  return *sink;
}

// A write to a pipe whose reader has gone fails with EPIPE instead of ending
// the process: a log shipper that restarted must not take the agent with it.
void InitConsole() { (void)signal(SIGPIPE, SIG_IGN); }

}  // namespace kiro::platform
