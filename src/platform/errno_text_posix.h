// The text of an errno value, as strerror gives it, but without strerror's
// one shared buffer: other threads may be asking at the same time.
// Included by POSIX sources only.
#ifndef KIRO_PLATFORM_ERRNO_TEXT_POSIX_H_
#define KIRO_PLATFORM_ERRNO_TEXT_POSIX_H_

#include <string>
#include <system_error>

namespace kiro::platform {

inline std::string ErrnoText(int err) { return std::generic_category().message(err); }

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_ERRNO_TEXT_POSIX_H_
