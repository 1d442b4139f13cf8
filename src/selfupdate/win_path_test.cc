#include "selfupdate/win_path.h"

#include <gtest/gtest.h>

namespace kiro::selfupdate {
namespace {

constexpr PathStyle kWin = PathStyle::kWindows;
constexpr PathStyle kPosix = PathStyle::kPosix;

TEST(IsAbsPath, WindowsNeedsAVolumeAndASeparator) {
  const struct {
    const char* path;
    bool abs;
  } cases[] = {
      {R"(C:\agent\kiro.exe)", true},
      {"c:/agent/kiro.exe", true},
      {R"(C:\)", true},
      {R"(\\server\share\kiro.exe)", true},
      {"//server/share/kiro.exe", true},
      {R"(C:kiro.exe)", false},       // relative to the drive's current directory
      {R"(\agent\kiro.exe)", false},  // relative to the current drive
      {"/agent/kiro.exe", false},
      {R"(\\server\share)", false},  // a share without a separator after it
      {R"(\\server)", false},
      {R"(\\.\pipe\x)", false},  // a device path is no share
      {"kiro.exe", false},
      {"", false},
      {"1:\\x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAbsPath(kWin, c.path), c.abs) << c.path;
}

TEST(IsAbsPath, PosixNeedsALeadingSlash) {
  EXPECT_TRUE(IsAbsPath(kPosix, "/opt/kiro"));
  EXPECT_TRUE(IsAbsPath(kPosix, "//x"));
  EXPECT_FALSE(IsAbsPath(kPosix, "kiro"));
  EXPECT_FALSE(IsAbsPath(kPosix, "./kiro"));
  EXPECT_FALSE(IsAbsPath(kPosix, R"(C:\kiro.exe)"));
  EXPECT_FALSE(IsAbsPath(kPosix, ""));
}

TEST(CleanPath, WindowsResolvesLexically) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"(C:\agent\kiro.exe)", R"(C:\agent\kiro.exe)"},
      {"C:/agent//bin/./kiro.exe", R"(C:\agent\bin\kiro.exe)"},
      {R"(C:\agent\bin\..\kiro.exe)", R"(C:\agent\kiro.exe)"},
      {R"(C:\..\..\kiro.exe)", R"(C:\kiro.exe)"},  // never above the root
      {R"(C:\agent\)", R"(C:\agent)"},
      {R"(C:\)", R"(C:\)"},
      {"C:", "C:."},
      {R"(C:a\..\..\b)", R"(C:..\b)"},
      {R"(\\server\share\a\..\..\kiro.exe)", R"(\\server\share\kiro.exe)"},
      {"//server/share/x/", R"(\\server\share\x)"},
      {R"(\\server\share)", R"(\\server\share)"},
      {R"(a\b\..\..\..\c)", R"(..\c)"},
      {R"(..\..\a)", R"(..\..\a)"},
      {R"(.\.\)", "."},
      {"", "."},
      {R"(\\\a)", R"(\a)"},
      {"d:/My Files/100% kiro.EXE", R"(d:\My Files\100% kiro.EXE)"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(kWin, c.in), c.out) << c.in;
}

TEST(CleanPath, PosixResolvesLexically) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/opt/kiro/./bin/../kiro", "/opt/kiro/kiro"},
      {"//opt///kiro/", "/opt/kiro"},
      {"/../kiro", "/kiro"},
      {"a/../../b", "../b"},
      {"", "."},
      {"./", "."},
      {R"(a\b)", R"(a\b)"},  // a backslash is part of a POSIX name
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(kPosix, c.in), c.out) << c.in;
}

TEST(CleanPath, CleaningAgainChangesNothing) {
  for (const char* p : {R"(C:\a\..\b\.\c\)", "//srv/share/../x", R"(..\a\..\..\b)", "C:"}) {
    const std::string once = CleanPath(kWin, p);
    EXPECT_EQ(CleanPath(kWin, once), once) << p;
  }
}

TEST(JoinPath, JoinsWithTheStylesSeparatorAndCleans) {
  EXPECT_EQ(JoinPath(kWin, R"(C:\agent)", "kiro.exe"), R"(C:\agent\kiro.exe)");
  EXPECT_EQ(JoinPath(kWin, R"(C:\agent\)", R"(bin\..\kiro.exe)"), R"(C:\agent\kiro.exe)");
  EXPECT_EQ(JoinPath(kWin, "C:/agent", "./kiro.exe"), R"(C:\agent\kiro.exe)");
  EXPECT_EQ(JoinPath(kPosix, "/opt/kiro", "kiro"), "/opt/kiro/kiro");
  EXPECT_EQ(JoinPath(kPosix, "/opt/kiro/", "./bin/../kiro"), "/opt/kiro/kiro");
}

TEST(BaseName, IsTheLastElement) {
  EXPECT_EQ(BaseName(kWin, R"(C:\agent\kiro.exe)"), "kiro.exe");
  EXPECT_EQ(BaseName(kWin, "C:/agent/My Kiro.EXE"), "My Kiro.EXE");
  EXPECT_EQ(BaseName(kWin, R"(C:kiro.exe)"), "kiro.exe");
  EXPECT_EQ(BaseName(kWin, R"(C:\agent\\)"), "agent");
  EXPECT_EQ(BaseName(kWin, R"(C:\)"), R"(\)");
  EXPECT_EQ(BaseName(kWin, ""), ".");
  EXPECT_EQ(BaseName(kPosix, "/opt/kiro/kiro"), "kiro");
  EXPECT_EQ(BaseName(kPosix, R"(/opt/a\b)"), R"(a\b)");
  EXPECT_EQ(BaseName(kPosix, "/"), "/");
}

TEST(ExeName, WindowsAppendsExeUnlessPresentInAnyCase) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"kiro", "kiro.exe"},
      {"kiro.exe", "kiro.exe"},
      {"KIRO.EXE", "KIRO.EXE"},
      {"kiro.Exe", "kiro.Exe"},
      {"k", "k.exe"},
      {"exe", "exe.exe"},  // fewer than four characters
      {".exe", ".exe"},
      {"kiro.exe.old", "kiro.exe.old.exe"},
      {R"(C:\agent\kiro)", R"(C:\agent\kiro.exe)"},
      {"", ".exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExeName(kWin, c.in), c.out) << c.in;
}

TEST(ExeName, PosixKeepsTheName) {
  EXPECT_EQ(ExeName(kPosix, "./kiro"), "./kiro");
  EXPECT_EQ(ExeName(kPosix, "kiro.exe"), "kiro.exe");
}

}  // namespace
}  // namespace kiro::selfupdate
