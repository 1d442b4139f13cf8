// The detached start of a script by cmd.exe: working directory, null
// standard streams, and failures as values.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/process.h"
#include "testing/testing_dir.h"

namespace kiro::platform {
namespace {

using testing::TestingDir;

TEST(WinProcess, ScriptRunsInItsFolderWithNullStreams) {
  TestingDir dir;
  // "set /p" reads standard input: from the null device it returns at once
  // with nothing, where a console or an inherited pipe would block.
  dir.Write("probe.bat",
            "@echo off\r\nset /p answer=\r\ncd > where.tmp\r\necho [%answer%] > "
            "input.tmp\r\nren where.tmp where.txt\r\n");
  Result<int64_t> pid = StartScriptDetached(dir / "probe.bat", dir.path());
  ASSERT_TRUE(pid.ok()) << pid.error().Text();
  EXPECT_GT(pid.value(), 0);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!dir.Exists("where.txt") && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(dir.Exists("where.txt"));
  std::string where = dir.Read("where.txt");
  while (!where.empty() && (where.back() == '\n' || where.back() == '\r' || where.back() == ' ')) {
    where.pop_back();
  }
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::u8path(where),
                                          std::filesystem::u8path(dir.path())))
      << where;
  EXPECT_EQ(dir.Read("input.tmp").substr(0, 2), "[]");
}

TEST(WinProcess, StartFailureIsAValue) {
  TestingDir dir;
  dir.Write("x.bat", "@echo off\r\n");
  const std::string nowhere = dir / "no such folder";
  Result<int64_t> pid = StartScriptDetached(dir / "x.bat", nowhere);
  ASSERT_FALSE(pid.ok());
  const std::string prefix = "start cmd.exe /c " + (dir / "x.bat") + " in " + nowhere + ": ";
  EXPECT_EQ(pid.error().Text().rfind(prefix, 0), 0u) << pid.error().Text();
}

}  // namespace
}  // namespace kiro::platform
