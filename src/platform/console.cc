#include <cstdlib>
#include <string>

#include "base/line_queue.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace kiro::platform {
namespace {

std::string DropNote(const char* stream, uint64_t dropped) {
  return Clock::Create()->LogStamp() + " " + stream + ": " + std::to_string(dropped) +
         (dropped == 1 ? " line" : " lines") + " dropped\n";
}

LineQueue& StreamQueue() {
  // Never destroyed: other threads may still write while the process ends.
  static LineQueue* const queue = [] {
    auto* q = new LineQueue(kStreamQueueBytes);
    (void)std::atexit(FlushStandardStreams);
    return q;
  }();
  return *queue;
}

}  // namespace

LineSink& StandardError() {
  static LineSink& sink = StreamQueue().AddDestination(
      StandardErrorStream(), [](uint64_t dropped) { return DropNote("log", dropped); });
  return sink;
}

LineSink& StandardOutput() {
  static LineSink& sink = StreamQueue().AddDestination(
      StandardOutputStream(), [](uint64_t dropped) { return DropNote("output", dropped); });
  return sink;
}

void FlushStandardStreams() { StreamQueue().Flush(kStreamFlushMs); }

}  // namespace kiro::platform
