// Unicode's simple lower-case mapping (the one-character mapping of
// UnicodeData.txt): U+0130 gives "i", a final sigma is not special.
#ifndef KIRO_BASE_UNICODE_LOWER_H_
#define KIRO_BASE_UNICODE_LOWER_H_

namespace kiro {

// The lower-case form of code point `c`; `c` itself when it has none.
char32_t SimpleLower(char32_t c);

}  // namespace kiro

#endif  // KIRO_BASE_UNICODE_LOWER_H_
