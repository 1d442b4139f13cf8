// The process's standard streams as line sinks. On Windows the text stays
// UTF-8 and reads correctly in a console.
//
// StandardError and StandardOutput never wait: their lines pass through one
// bounded queue of the process to one writer thread (base/line_queue.h), so
// a stream that stalls (a pipe nobody reads) stops no task. Lines that do not
// fit are dropped, and the stream gets a log-style note saying how many. The
// queue is flushed, within a bound, when the process ends: on return from
// main, on exit, and in ExitProcess (platform/process.h).
#ifndef KIRO_PLATFORM_CONSOLE_H_
#define KIRO_PLATFORM_CONSOLE_H_

#include <cstddef>
#include <cstdint>

#include "base/line_sink.h"

namespace kiro::platform {

inline constexpr size_t kStreamQueueBytes = size_t{256} * 1024;
inline constexpr int64_t kStreamFlushMs = 2'000;

// Process-wide sinks through the queue; they live until the process ends.
LineSink& StandardError();
LineSink& StandardOutput();

// The streams themselves: a Write returns once the stream has taken the whole
// line, however long that takes. Process-wide, never destroyed.
LineSink& StandardErrorStream();
LineSink& StandardOutputStream();

// Waits until the queued lines are written, at most kStreamFlushMs.
void FlushStandardStreams();

// Prepares the console for UTF-8 output (a no-op off Windows).
void InitConsole();

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_CONSOLE_H_
