// Text helpers of the Windows platform files: conversions between the UTF-8
// of the rest of the program and the UTF-16 of the wide Windows API, and the
// system's text for an error code. Windows-only; included by *_win.cc,
// *_winhttp.cc and *_bcrypt.cc files.
#ifndef KIRO_PLATFORM_WIN32_TEXT_H_
#define KIRO_PLATFORM_WIN32_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace kiro::platform {

// Invalid sequences become U+FFFD in either direction.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

// The system's message for a Win32 error code, without its line end, or
// "error <code>" when the system has none.
std::string SystemErrorText(uint32_t code);

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_WIN32_TEXT_H_
