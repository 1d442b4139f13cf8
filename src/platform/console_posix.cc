#include <errno.h>
#include <unistd.h>

#include "platform/console.h"

namespace kiro::platform {
namespace {

class FdSink : public LineSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}
  // One write(2) per line; a pipe or terminal takes lines of up to PIPE_BUF
  // atomically, and longer ones are finished in a loop.
  void Write(std::string_view line) override {
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
};

}  // namespace

LineSink& StandardErrorStream() {
  static FdSink* const sink = new FdSink(STDERR_FILENO);
  return *sink;
}

LineSink& StandardOutputStream() {
  static FdSink* const sink = new FdSink(STDOUT_FILENO);
  return *sink;
}

void InitConsole() {}

}  // namespace kiro::platform
