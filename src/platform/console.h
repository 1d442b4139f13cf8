// The process's standard streams as line sinks: each Write reaches the stream
// in one piece. On Windows the text stays UTF-8 and reads correctly in a console.
#ifndef KIRO_PLATFORM_CONSOLE_H_
#define KIRO_PLATFORM_CONSOLE_H_

#include <string_view>

#include "base/logger.h"

namespace kiro::platform {

// Process-wide sinks; they live until the process ends.
LineSink& StandardError();
LineSink& StandardOutput();

// Prepares the console for UTF-8 output (a no-op off Windows).
void InitConsole();

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_CONSOLE_H_
