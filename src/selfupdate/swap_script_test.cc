#include "selfupdate/swap_script.h"

#include <gtest/gtest.h>

namespace kiro::selfupdate {
namespace {

TEST(BatchScript, IsByteExact) {
  EXPECT_EQ(RenderBatchScript("kiro.exe"),
            "\n"
            "timeout /t 2 /nobreak > nul\n"
            "del \"kiro.exe.old\" \n"
            "ren \"kiro.exe\" \"kiro.exe.old\" \n"
            "ren down.tmp \"kiro.exe\"\n"
            "\n");
}

TEST(BatchScript, QuotesBlanksAndDoublesPercentSigns) {
  EXPECT_EQ(RenderBatchScript("My Kiro 100%.EXE"),
            "\n"
            "timeout /t 2 /nobreak > nul\n"
            "del \"My Kiro 100%%.EXE.old\" \n"
            "ren \"My Kiro 100%%.EXE\" \"My Kiro 100%%.EXE.old\" \n"
            "ren down.tmp \"My Kiro 100%%.EXE\"\n"
            "\n");
  // Each percent sign doubled, an expansion such as %PATH% included.
  EXPECT_EQ(RenderBatchScript("%PATH%&x.exe"),
            "\n"
            "timeout /t 2 /nobreak > nul\n"
            "del \"%%PATH%%&x.exe.old\" \n"
            "ren \"%%PATH%%&x.exe\" \"%%PATH%%&x.exe.old\" \n"
            "ren down.tmp \"%%PATH%%&x.exe\"\n"
            "\n");
}

TEST(BatchScript, HasSixLineFeedEndedLinesAndNoCarriageReturn) {
  const std::string script = RenderBatchScript("kiro.exe");
  EXPECT_EQ(script.find('\r'), std::string::npos);
  size_t lines = 0;
  for (const char c : script) lines += c == '\n' ? 1 : 0;
  EXPECT_EQ(lines, 6u);
  EXPECT_EQ(script.front(), '\n');
  EXPECT_EQ(script.substr(script.size() - 2), "\n\n");
}

TEST(ShellScript, QuotesEveryNameAndNeverReplacesATakenName) {
  EXPECT_EQ(RenderShellScript("kiro", 2),
            "#!/bin/sh\n"
            "sleep 2\n"
            "rm -f -- 'kiro.old'\n"
            "test -e 'kiro.old' || test -L 'kiro.old' || mv -- 'kiro' 'kiro.old'\n"
            "test -e 'kiro' || test -L 'kiro' || mv -- down.tmp 'kiro'\n");
  EXPECT_EQ(RenderShellScript("it's $HOME", 0),
            "#!/bin/sh\n"
            "sleep 0\n"
            "rm -f -- 'it'\\''s $HOME.old'\n"
            "test -e 'it'\\''s $HOME.old' || test -L 'it'\\''s $HOME.old' || "
            "mv -- 'it'\\''s $HOME' 'it'\\''s $HOME.old'\n"
            "test -e 'it'\\''s $HOME' || test -L 'it'\\''s $HOME' || "
            "mv -- down.tmp 'it'\\''s $HOME'\n");
}

}  // namespace
}  // namespace kiro::selfupdate
