// The batch form of the swap script, run for real by cmd.exe (Wine's, in CI)
// the way the self-updater starts it: detached, null standard streams, the
// working directory set.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "platform/file_lock.h"
#include "platform/process.h"
#include "platform/system.h"
#include "selfupdate/swap_script.h"
#include "testing/testing_dir.h"

namespace kiro::selfupdate {
namespace {

using testing::TestingDir;

// A process id that no process has (Windows' ids are multiples of four).
constexpr int64_t kGonePid = 0x7ffffff1;

// Starts `text` as the script in `dir` and waits until `done` holds, 20 s at
// most. `done` must not open the files the script renames: a rename fails on
// Windows while another process holds the file open. (Wine's "move /y" onto
// an existing name deletes it first, so the test waits for both names.)
template <typename Done>
bool RunScript(const std::string& dir, const std::string& text, Done done,
               const platform::FileLock* lock = nullptr) {
  const std::string script = dir + "\\kiroagt-update.bat";
  {
    std::ofstream out(std::filesystem::u8path(script), std::ios::binary | std::ios::trunc);
    out << text;
  }
  Result<int64_t> pid = platform::StartScriptDetached(script, dir, lock);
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

template <typename Done>
bool RunSwap(const std::string& dir, const std::string& exe_name, Done done) {
  return RunScript(dir, RenderBatchScript(exe_name), done);
}

TEST(BatchSwap, RenamesAndDeletesNamesWithBlanksAndPercentSigns) {
  for (const std::string name :
       {"kiro.exe", "my kiro.exe", "100% kiro.exe", "%PATH%.exe", "a&b (1).EXE"}) {
    TestingDir dir;
    dir.Write(name, "running build");
    dir.Write(name + ".old", "previous backup");
    dir.Write("down.tmp", "verified download");
    dir.Write("bystander", "untouched");
    const bool swapped =
        RunSwap(dir.path(), name, [&] { return !dir.Exists("down.tmp") && dir.Exists(name); });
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
  EXPECT_TRUE(RunSwap(dir, "kiro.exe", [&] {
    return !std::filesystem::exists(std::filesystem::u8path(dir + "\\down.tmp"));
  }));
  EXPECT_EQ(read("kiro.exe"), "verified download");
  EXPECT_EQ(read("kiro.exe.old"), "running build");
}

// The script the updater runs: the backup beside the new build, for names
// that need quoting, and the folder lock held until the script ends.
TEST(WindowsSwap, InstallsKeepsTheBackupAndHoldsTheLockUntilDone) {
  for (const std::string name : {"kiro.exe", "my kiro (1).exe", "100% kiro.exe", "%PATH%&x.EXE"}) {
    TestingDir dir;
    dir.Write(name, "running build");
    dir.Write(name + ".old", "previous backup");
    dir.Write("down.tmp", "verified download");
    Result<std::unique_ptr<platform::FileLock>> lock =
        platform::FileLock::TryTake(dir / "kiroagt-update.lock");
    ASSERT_TRUE(lock.ok() && lock.value() != nullptr) << name;
    ASSERT_TRUE(lock.value()->WriteNote("swap").ok());
    const std::string lock_path = dir / "kiroagt-update.lock";
    const bool swapped = RunScript(
        dir.path(), RenderWindowsSwapScript(name, kGonePid),
        [&] { return !dir.Exists("down.tmp") && dir.Exists(name); }, lock.value().get());
    lock.value().reset();
    EXPECT_TRUE(swapped) << name;
    EXPECT_EQ(dir.Read(name), "verified download") << name;
    EXPECT_EQ(dir.Read(name + ".old"), "running build") << name;
    // Released once the script has ended.
    bool released = false;
    for (int i = 0; i < 200 && !released; ++i) {
      Result<std::unique_ptr<platform::FileLock>> again = platform::FileLock::TryTake(lock_path);
      released = again.ok() && again.value() != nullptr;
      if (!released) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(released) << name;
  }
}

// A rollback from a console: once the bad build has ended the backup is
// back under the name, and the previous build runs again with the arguments
// it was given (here this test binary, which writes its report where told).
TEST(WindowsRollback, PutsTheBackupBackAndStartsThePreviousBuildAgain) {
  const Result<std::string> tests = platform::ExecutablePath();
  ASSERT_TRUE(tests.ok());
  for (const std::string name : {"kiro.exe", "my kiro (1) 100%.exe"}) {
    TestingDir dir;
    std::filesystem::copy_file(std::filesystem::u8path(tests.value()),
                               std::filesystem::u8path(dir / (name + ".old")));
    dir.Write(name, "bad build");
    const std::string report = dir / "started again.xml";
    const WindowsRestart restart{
        .console = true, .args = {"--gtest_filter=NoSuchTest", "--gtest_output=xml:" + report}};
    EXPECT_TRUE(RunScript(dir.path(), RenderWindowsRollbackScript(name, kGonePid, restart), [&] {
      return dir.Exists("started again.xml");
    })) << name;
    EXPECT_FALSE(dir.Exists(name + ".old")) << name;
    EXPECT_EQ(std::filesystem::file_size(std::filesystem::u8path(dir / name)),
              std::filesystem::file_size(std::filesystem::u8path(tests.value())))
        << name;
  }
}

}  // namespace
}  // namespace kiro::selfupdate
