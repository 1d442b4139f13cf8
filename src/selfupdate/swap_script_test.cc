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

TEST(ShellScript, WaitsForTheAgentKeepsABackupAndInstallsByOneRename) {
  EXPECT_EQ(RenderShellScript("kiro", 4711),
            "#!/bin/sh\n"
            "i=0\n"
            "while test \"$i\" -lt 60 && kill -0 4711 2>/dev/null; do sleep 1; i=$((i + 1)); done\n"
            "rm -f -- 'kiro.old'\n"
            "if test -e 'kiro.old' || test -L 'kiro.old' ; then exit 1 ; fi\n"
            "if test -e 'kiro' || test -L 'kiro' ; then ln -- 'kiro' 'kiro.old' || "
            "cp -p -- 'kiro' 'kiro.old' || exit 1 ; fi\n"
            "mv -f -- down.tmp 'kiro'\n");
  const std::string script = RenderShellScript("it's $HOME", 1);
  EXPECT_NE(script.find("rm -f -- 'it'\\''s $HOME.old'\n"), std::string::npos) << script;
  EXPECT_NE(script.find("mv -f -- down.tmp 'it'\\''s $HOME'\n"), std::string::npos) << script;
}

TEST(WindowsSwapScript, WaitsForTheAgentKeepsABackupAndInstallsByOneRename) {
  EXPECT_EQ(RenderWindowsSwapScript("My Kiro 100%.EXE", 4711),
            "@echo off\r\n"
            "set n=0\r\n"
            ":wait\r\n"
            "set /a n+=1\r\n"
            "if %n% gtr 60 goto swap\r\n"
            "tasklist /fi \"pid eq 4711\" /nh 2>nul | find \" 4711 \" >nul\r\n"
            "if errorlevel 1 goto swap\r\n"
            "ping -n 2 127.0.0.1 >nul 2>&1\r\n"
            "goto wait\r\n"
            ":swap\r\n"
            "set n=0\r\n"
            ":again\r\n"
            "if exist \"My Kiro 100%%.EXE\" goto backup\r\n"
            "move /y down.tmp \"My Kiro 100%%.EXE\" >nul 2>&1\r\n"
            "if not errorlevel 1 goto :eof\r\n"
            ":backup\r\n"
            "copy /b /y \"My Kiro 100%%.EXE\" \"My Kiro 100%%.EXE.old\" >nul 2>&1\r\n"
            "if errorlevel 1 goto :eof\r\n"
            "move /y down.tmp \"My Kiro 100%%.EXE\" >nul 2>&1\r\n"
            "if not errorlevel 1 goto :eof\r\n"
            "set /a n+=1\r\n"
            "if %n% geq 120 goto :eof\r\n"
            "ping -n 2 127.0.0.1 >nul 2>&1\r\n"
            "goto again\r\n");
}

TEST(WindowsSwapScript, UnderTheServiceEveryWayOutStartsTheServiceAgain) {
  std::string expected = RenderWindowsSwapScript("My Kiro 100%.EXE", 4711);
  size_t exits = 0;
  for (size_t at = expected.find("goto :eof"); at != std::string::npos;
       at = expected.find("goto :eof", at)) {
    expected.replace(at, 9, "goto start");
    ++exits;
  }
  EXPECT_EQ(exits, 4u);
  expected +=
      ":start\r\n"
      "\"%SystemRoot%\\System32\\sc.exe\" start \"kiro 100%%\" >nul 2>&1\r\n";
  EXPECT_EQ(RenderWindowsServiceSwapScript("My Kiro 100%.EXE", 4711, "kiro 100%"), expected);
}

// The rollback waits like the swap, puts the backup back by one rename, and
// then starts the previous build as it ran: the service, a console of its
// own with the same arguments, or nothing.
TEST(WindowsRollbackScript, WaitsMovesTheBackupBackAndStartsThePreviousBuild) {
  const std::string body =
      "@echo off\r\n"
      "set n=0\r\n"
      ":wait\r\n"
      "set /a n+=1\r\n"
      "if %n% gtr 60 goto back\r\n"
      "tasklist /fi \"pid eq 4711\" /nh 2>nul | find \" 4711 \" >nul\r\n"
      "if errorlevel 1 goto back\r\n"
      "ping -n 2 127.0.0.1 >nul 2>&1\r\n"
      "goto wait\r\n"
      ":back\r\n"
      "set n=0\r\n"
      ":again\r\n"
      "move /y \"My Kiro 100%%.EXE.old\" \"My Kiro 100%%.EXE\" >nul 2>&1\r\n"
      "if not errorlevel 1 goto start\r\n"
      "set /a n+=1\r\n"
      "if %n% geq 120 goto start\r\n"
      "ping -n 2 127.0.0.1 >nul 2>&1\r\n"
      "goto again\r\n"
      ":start\r\n";
  const struct {
    WindowsRestart restart;
    std::string last;
  } cases[] = {
      {{.service_name = "kiro 100%"},
       "\"%SystemRoot%\\System32\\sc.exe\" start \"kiro 100%%\" >nul 2>&1\r\n"},
      {{.console = true, .args = {"-u", "-nid", "web1,db 1", "-url", "http://e/?a=1&b=%x"}},
       "start \"\" \"My Kiro 100%%.EXE\" \"-u\" \"-nid\" \"web1,db 1\" \"-url\" "
       "\"http://e/?a=1&b=%%x\"\r\n"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RenderWindowsRollbackScript("My Kiro 100%.EXE", 4711, c.restart), body + c.last);
  }
  EXPECT_TRUE(BatchQuotable("web1,db 1 & 100%"));
  EXPECT_FALSE(BatchQuotable("say \"hi\""));
  EXPECT_FALSE(BatchQuotable("two\nlines"));
}

}  // namespace
}  // namespace kiro::selfupdate
