// Small text helpers shared by the subsystems. Texts are UTF-8.
#ifndef KIRO_BASE_TEXT_H_
#define KIRO_BASE_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

namespace kiro {

// True for the code points with the Unicode White_Space property.
bool IsUnicodeSpace(char32_t c);

// Strips Unicode white space from both ends. Bytes that are not valid UTF-8
// are not white space.
std::string_view TrimUnicodeSpace(std::string_view text);

// Splits at every `sep`; empty parts stay, and an empty text gives one empty part.
std::vector<std::string> Split(std::string_view text, char sep);

// Unicode simple lower-case mapping (base/unicode_lower.h) of every character;
// invalid bytes are kept.
std::string ToLowerUnicode(std::string_view text);

// Text from outside (an echo body, a header, a service's message) made fit
// for the log: control characters (C0, DEL, C1, and U+2028/U+2029, which end
// lines too) are escaped as \n, \r, \t, \xHH or \uHHHH, and so are bytes that
// are not UTF-8 (\xHH); everything else, the backslash included, stays as it
// is. Text longer than `max_bytes` is cut there, at a character's start,
// and "... (<size> bytes)" with its full size follows.
inline constexpr size_t kLogTextMaxBytes = 1024;
std::string SafeForLog(std::string_view text, size_t max_bytes = kLogTextMaxBytes);

std::string AsciiLower(std::string_view text);
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

// Decodes one UTF-8 character at `pos`; returns its length, or 0 for an
// invalid sequence (then `out` is unchanged).
size_t DecodeUtf8(std::string_view text, size_t pos, char32_t* out);
void AppendUtf8(char32_t c, std::string* out);

}  // namespace kiro

#endif  // KIRO_BASE_TEXT_H_
