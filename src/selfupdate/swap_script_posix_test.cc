// The shell form of the swap script, run for real by /bin/sh in a scratch
// directory, as the agent's script runs after the agent has ended.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/child_process.h"
#include "platform/process.h"
#include "selfupdate/swap_script.h"
#include "testing/held_sleep.h"
#include "testing/testing_dir.h"

namespace kiro::selfupdate {
namespace {

using testing::TestingDir;

// A process id that no process has (above Linux's largest).
constexpr int64_t kGonePid = 0x7fffffff;

// Runs the script for `exe_name` in `dir` and waits for it.
void RunSwap(const TestingDir& dir, const std::string& exe_name, int64_t agent_pid = kGonePid) {
  dir.Write("swap.sh", RenderShellScript(exe_name, agent_pid));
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

TEST(ShellSwap, AMissingExecutableIsInstalledWithoutABackup) {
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

// The backup is a second name of the old build, made before the rename: the
// executable's name holds the old build up to the rename and the new one
// after it, never nothing.
TEST(ShellSwap, TheBackupIsALinkAndTheInstallOneRename) {
  TestingDir dir;
  dir.Write("kiro", "running build");
  dir.Write("down.tmp", "verified download");
  // Second names of both files, to recognise them afterwards.
  std::filesystem::create_hard_link(dir / "kiro", dir / "old build");
  std::filesystem::create_hard_link(dir / "down.tmp", dir / "new build");
  RunSwap(dir, "kiro");
  EXPECT_TRUE(std::filesystem::equivalent(dir / "kiro.old", dir / "old build"));
  EXPECT_TRUE(std::filesystem::equivalent(dir / "kiro", dir / "new build"));
}

// The script waits for the agent that started it to be gone before it
// touches anything: while the agent lives it sleeps (the held stand-in tells
// the test so), and once the agent is gone it swaps.
TEST(ShellSwap, WaitsForTheAgentToEnd) {
  TestingDir dir;
  testing::HeldSleep sleep;
  dir.Write("kiro", "running build");
  dir.Write("down.tmp", "verified download");
  Result<std::unique_ptr<platform::ChildProcess>> agent =
      platform::ChildProcess::Start({"/bin/sleep", "30"});
  ASSERT_TRUE(agent.ok()) << agent.error().Text();
  dir.Write("swap.sh", RenderShellScript("kiro", agent.value()->pid()));
  Result<int64_t> script = platform::StartScriptDetached(sleep.Wrap(dir / "swap.sh"), dir.path());
  ASSERT_TRUE(script.ok()) << script.error().Text();
  ASSERT_EQ(sleep.Next(), "sleep 1");
  EXPECT_EQ(dir.Read("kiro"), "running build");
  EXPECT_FALSE(dir.Exists("kiro.old"));
  agent.value()->Stop(0);
  sleep.Release();
  ASSERT_EQ(sleep.Next(), "end");
  EXPECT_EQ(dir.Read("kiro"), "verified download");
  EXPECT_EQ(dir.Read("kiro.old"), "running build");
}

}  // namespace
}  // namespace kiro::selfupdate
