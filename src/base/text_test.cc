#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace kiro {
namespace {

TEST(SafeForLog, EscapesWhatCouldEndALineOrDriveATerminal) {
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      // Printable text, any script, the backslash included, stays as it is.
      {"198.51.100.7", "198.51.100.7"},
      {"<html><body>Service Unavailable</body></html>",
       "<html><body>Service Unavailable</body></html>"},
      {"\xe8\xa7\xa3\xe6\x9e\x90 C:\\kiro \"q\"", "\xe8\xa7\xa3\xe6\x9e\x90 C:\\kiro \"q\""},
      {"", ""},
      // A forged log line, a terminal escape, the other controls.
      {"1.2.3.4\n2021/01/01 00:00:00 web1.example.com 1.2.3.4-->6.6.6.6",
       "1.2.3.4\\n2021/01/01 00:00:00 web1.example.com 1.2.3.4-->6.6.6.6"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"a\rb\tc", "a\\rb\\tc"},
      {std::string("n\0l", 3) + "\x7f", "n\\x00l\\x7f"},
      // C1 controls (U+009B is CSI), the Unicode line and paragraph ends.
      {"\xc2\x9b"
       "31m\xc2\x85",
       "\\u009b31m\\u0085"},
      {"a\xe2\x80\xa8z\xe2\x80\xa9", "a\\u2028z\\u2029"},
      // Bytes that are not UTF-8, one by one.
      {"1.2.3.4\xff\xc3", "1.2.3.4\\xff\\xc3"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeForLog(c.text), c.want) << c.text;
}

TEST(SafeForLog, LongTextIsCutWithItsFullSize) {
  EXPECT_EQ(SafeForLog(std::string(kLogTextMaxBytes, 'x')), std::string(kLogTextMaxBytes, 'x'));
  EXPECT_EQ(SafeForLog(std::string(60000, 'x')),
            std::string(kLogTextMaxBytes, 'x') + "... (60000 bytes)");
  // The cut never splits a character: "é" (two bytes) across the bound goes whole.
  EXPECT_EQ(SafeForLog("abc\xc3\xa9z", 4), "abc... (6 bytes)");
  EXPECT_EQ(SafeForLog("a\nbc", 3), "a\\nb... (4 bytes)");
}

TEST(ToLowerUnicode, SimpleMappingOfEveryScript) {
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"Web1,DB2", "web1,db2"},
      // U+0130 (capital I with dot) gives "i"; U+0131 (dotless i) stays.
      {"\xc4\xb0stanbul-\xc4\xb1", "istanbul-\xc4\xb1"},
      // Greek capital sigma is always small sigma, final or not.
      {"\xce\xa3\xce\x99\xce\xa3", "\xcf\x83\xce\xb9\xcf\x83"},
      // Georgian Mkhedruli capital (U+1C90) and Cherokee (U+13A0), beyond the Latin blocks.
      {"\xe1\xb2\x90\xe1\x8e\xa0", "\xe1\x83\x90\xea\xad\xb0"},
      // Invalid bytes are kept.
      {"A\xff"
       "B",
       "a\xff"
       "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToLowerUnicode(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace kiro
