// The batch form of the swap script, run for real by cmd.exe (Wine's, in CI)
// the way the self-updater starts it: detached, null standard streams, the
// working directory set.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/process.h"
#include "selfupdate/swap_script.h"
#include "selfupdate/testing_dir.h"

namespace kiro::selfupdate {
namespace {

// Starts the script in `dir` and waits until `done` holds, 20 s at most.
template <typename Done>
bool RunSwap(const std::string& dir, const std::string& exe_name, Done done) {
  const std::string script = dir + "\\kiroagt-update.bat";
  {
    std::ofstream out(std::filesystem::u8path(script), std::ios::binary | std::ios::trunc);
    out << RenderBatchScript(exe_name);
  }
  Result<int64_t> pid = platform::StartScriptDetached(script, dir);
  EXPECT_TRUE(pid.ok()) << pid.error().Text();
  if (!pid.ok()) return false;
  EXPECT_GT(pid.value(), 0);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < give_up) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(BatchSwap, RenamesAndDeletesNamesWithBlanksAndPercentSigns) {
  for (const std::string name :
       {"kiro.exe", "my kiro.exe", "100% kiro.exe", "%PATH%.exe", "a&b (1).EXE"}) {
    TestingDir dir;
    dir.Write(name, "running build");
    dir.Write(name + ".old", "previous backup");
    dir.Write("down.tmp", "verified download");
    dir.Write("bystander", "untouched");
    const bool swapped = RunSwap(dir.path(), name, [&] {
      return dir.Read(name) == "verified download" && !dir.Exists("down.tmp");
    });
    EXPECT_TRUE(swapped) << name;
    EXPECT_EQ(dir.Read(name), "verified download") << name;
    EXPECT_EQ(dir.Read(name + ".old"), "running build") << name;
    EXPECT_FALSE(dir.Exists("down.tmp")) << name;
    EXPECT_EQ(dir.Read("bystander"), "untouched") << name;
  }
}

// The working directory of a program installed under "C:\Program Files (x86)"
// holds a blank and parentheses; cmd.exe must still find the script.
TEST(BatchSwap, ScriptInAFolderWithBlanksParenthesesAndAPercentSign) {
  TestingDir base;
  const std::string dir = base / "Program Files (x86) 100%";
  std::filesystem::create_directory(std::filesystem::u8path(dir));
  const auto write = [&dir](const std::string& name, const std::string& content) {
    std::ofstream out(std::filesystem::u8path(dir + "\\" + name), std::ios::binary);
    out << content;
  };
  write("kiro.exe", "running build");
  write("down.tmp", "verified download");
  const auto read = [&dir](const std::string& name) {
    std::ifstream in(std::filesystem::u8path(dir + "\\" + name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  EXPECT_TRUE(RunSwap(dir, "kiro.exe", [&] { return read("kiro.exe") == "verified download"; }));
  EXPECT_EQ(read("kiro.exe.old"), "running build");
}

}  // namespace
}  // namespace kiro::selfupdate
