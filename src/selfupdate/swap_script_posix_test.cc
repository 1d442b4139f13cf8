// The shell form of the swap script, run for real by /bin/sh in a scratch
// directory, as the agent's script runs after the agent has ended.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "selfupdate/swap_script.h"
#include "selfupdate/testing_dir.h"

namespace kiro::selfupdate {
namespace {

// Runs the script for `exe_name` in `dir` and waits for it.
void RunSwap(const TestingDir& dir, const std::string& exe_name) {
  dir.Write("swap.sh", RenderShellScript(exe_name, 0));
  // The scratch directory's name is ours and holds no quote.
  const std::string command = "cd '" + dir.path() + "' && /bin/sh swap.sh 2>/dev/null";
  ASSERT_NE(std::system(command.c_str()), -1);  // NOLINT(concurrency-mt-unsafe)
}

TEST(ShellSwap, SwapsAnyNameAndKeepsTheBackup) {
  for (const std::string name :
       {"kiro", "my kiro", "-kiro", "it's", "100% $HOME `x` \"q\"", "line\nbreak", "*"}) {
    TestingDir dir;
    dir.Write(name, "running build");
    dir.Write(name + ".old", "previous backup");
    dir.Write("down.tmp", "verified download");
    dir.Write("bystander", "untouched");
    RunSwap(dir, name);
    EXPECT_EQ(dir.Read(name), "verified download") << name;
    EXPECT_EQ(dir.Read(name + ".old"), "running build") << name;
    EXPECT_FALSE(dir.Exists("down.tmp")) << name;
    EXPECT_EQ(dir.Read("bystander"), "untouched") << name;
  }
}

TEST(ShellSwap, WithoutABackupYet) {
  TestingDir dir;
  dir.Write("kiro", "running build");
  dir.Write("down.tmp", "verified download");
  RunSwap(dir, "kiro");
  EXPECT_EQ(dir.Read("kiro"), "verified download");
  EXPECT_EQ(dir.Read("kiro.old"), "running build");
}

TEST(ShellSwap, ExecutableElsewhereLeavesTheDownloadUnderItsName) {
  TestingDir dir;
  dir.Write("down.tmp", "verified download");
  RunSwap(dir, "kiro");
  EXPECT_EQ(dir.Read("kiro"), "verified download");
  EXPECT_FALSE(dir.Exists("kiro.old"));
  EXPECT_FALSE(dir.Exists("down.tmp"));
}

TEST(ShellSwap, ABackupThatCannotGoLeavesTheExecutableInPlace) {
  TestingDir dir;
  // A directory under the backup name: rm -f fails on it, so the executable
  // must not be moved into it, nor replaced without its backup.
  std::filesystem::create_directory(dir / "kiro.old");
  dir.Write("kiro.old/inside", "kept");
  dir.Write("kiro", "running build");
  dir.Write("down.tmp", "verified download");
  RunSwap(dir, "kiro");
  EXPECT_EQ(dir.Read("kiro"), "running build");
  EXPECT_EQ(dir.Read("down.tmp"), "verified download");
  EXPECT_EQ(dir.Read("kiro.old/inside"), "kept");
  EXPECT_FALSE(dir.Exists("kiro.old/kiro"));
}

}  // namespace
}  // namespace kiro::selfupdate
