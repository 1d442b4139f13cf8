#include "platform/hook_command.h"

#include <gtest/gtest.h>

#include <string>

namespace kiro::platform {
namespace {

TEST(HookCommand, BatchFilesAreKnownByTheirSuffixInAnyCase) {
  const struct {
    const char* program;
    bool batch;
  } cases[] = {
      {"C:\\hooks\\notify.cmd", true},
      {"C:\\hooks\\NOTIFY.CMD", true},
      {"notify.Bat", true},
      {".bat", true},
      // Windows drops these from the end of a path and opens notify.cmd.
      {"notify.cmd. .", true},
      {"notify.cmd ", true},
      {"C:\\hooks\\notify.exe", false},
      {"notify.cmdx", false},
      {"C:\\x.cmd\\notify.exe", false},
      {"cmd", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsBatchFile(c.program), c.batch) << c.program;
}

TEST(HookCommand, AProgramIsStartedAloneAndABatchFileThroughCmd) {
  const struct {
    const char* program;
    bool through_cmd;
    const char* command_line;
  } cases[] = {
      {"C:\\Program Files\\hook 100%.exe", false, "\"C:\\Program Files\\hook 100%.exe\""},
      {"C:\\hooks\\my hook.cmd", true, "cmd.exe /d /s /c \"\"C:\\hooks\\my hook.cmd\"\""},
      // Without /s, cmd.exe would strip these quotes and run "C:\my".
      {"C:\\my @dir\\hook.bat", true, "cmd.exe /d /s /c \"\"C:\\my @dir\\hook.bat\"\""},
  };
  for (const auto& c : cases) {
    Result<HookCommand> got = WindowsHookCommand(c.program);
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(got.value().through_cmd, c.through_cmd) << c.program;
    EXPECT_EQ(got.value().command_line, c.command_line) << c.program;
  }
}

TEST(HookCommand, RefusesBatchPathsThatCmdWouldReadAsSyntax) {
  for (const char c : std::string("\"%!^&|<>()\n\r\t")) {
    const std::string batch = std::string("C:\\hooks\\a") + c + "b.cmd";
    Result<HookCommand> got = WindowsHookCommand(batch);
    ASSERT_FALSE(got.ok()) << batch;
    const std::string text = got.error().Text();
    EXPECT_NE(text.find("cmd.exe"), std::string::npos) << text;
    if (c >= ' ') {
      EXPECT_NE(text.find(std::string("'") + c + "'"), std::string::npos) << text;
    }
    // A program started directly meets no cmd.exe.
    const std::string exe = std::string("C:\\hooks\\a") + c + "b.exe";
    EXPECT_TRUE(WindowsHookCommand(exe).ok()) << exe;
  }
}

}  // namespace
}  // namespace kiro::platform
