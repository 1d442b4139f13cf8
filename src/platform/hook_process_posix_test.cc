// Hooks run for real: small /bin/sh scripts started by RunHook.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "platform/hook_process.h"
#include "platform/system.h"
#include "testing/testing_dir.h"

namespace kiro::platform {
namespace {

using std::chrono::steady_clock;
using testing::TestingDir;

// Writes an executable script `name` in `dir` and gives its path.
std::string WriteScript(const TestingDir& dir, const std::string& name, const std::string& body) {
  dir.Write(name, "#!/bin/sh\n" + body);
  std::string path = dir / name;
  EXPECT_EQ(chmod(path.c_str(), 0755), 0) << path;
  return path;
}

HookOutcome RunOk(const HookRequest& request) {
  Result<HookOutcome> got = RunHook(request);
  EXPECT_TRUE(got.ok()) << got.error().Text();
  return got.ok() ? got.value() : HookOutcome{};
}

// The environment the hook saw, from `env -0` (values may hold line ends).
std::map<std::string, std::string> ParseEnv(const std::string& dump) {
  std::map<std::string, std::string> vars;
  for (const std::string& entry : Split(dump, '\0')) {
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  return vars;
}

// True once `pid` has ended (a zombie that no one reaped has ended too), 2 s
// at most.
bool ProcessEnds(pid_t pid) {
  const auto give_up = steady_clock::now() + std::chrono::seconds(2);
  while (steady_clock::now() < give_up) {
    if (kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    if (close != std::string::npos && line.compare(close, 4, ") Z ") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

pid_t ReadPid(const TestingDir& dir, const std::string& name) {
  const std::string text = dir.Read(name);
  return static_cast<pid_t>(std::atoi(text.c_str()));
}

TEST(HookProcess, EnvironmentIsOursLessRemovedNamesPlusTheSetOnes) {
  TestingDir dir;
  SetEnv("ALIBABA_CLOUD_ACCESS_KEY_SECRET", "parent-secret");
  SetEnv("KIRO_HOOK_TEST_KEPT", "kept");
  SetEnv("KIRO_EVENT", "stale");
  HookRequest request;
  request.program = WriteScript(dir, "hook.sh", "env -0 > \"$KIRO_TEST_OUT\"\n");
  request.set = {{"KIRO_EVENT", "updated"}, {"KIRO_TEST_OUT", dir / "env"}};
  request.remove = {"ALIBABA_CLOUD_ACCESS_KEY_SECRET", "alibaba_cloud_access_key_secret_x"};
  const HookOutcome outcome = RunOk(request);
  UnsetEnv("ALIBABA_CLOUD_ACCESS_KEY_SECRET");
  UnsetEnv("KIRO_HOOK_TEST_KEPT");
  UnsetEnv("KIRO_EVENT");

  EXPECT_EQ(outcome.exit_status, 0) << outcome.output;
  const std::string dump = dir.Read("env");
  const std::map<std::string, std::string> vars = ParseEnv(dump);
  EXPECT_EQ(vars.count("ALIBABA_CLOUD_ACCESS_KEY_SECRET"), 0u);
  EXPECT_EQ(dump.find("parent-secret"), std::string::npos);
  EXPECT_EQ(vars.count("KIRO_HOOK_TEST_KEPT") ? vars.at("KIRO_HOOK_TEST_KEPT") : "", "kept");
  EXPECT_EQ(vars.count("KIRO_EVENT") ? vars.at("KIRO_EVENT") : "", "updated");
  EXPECT_EQ(dump.find("stale"), std::string::npos);
}

// Values from outside, and a program path, that a shell would act on reach
// the hook as bytes and run nothing.
TEST(HookProcess, ShellMetacharactersArriveByteExactAndRunNothing) {
  TestingDir dir;
  const std::string planted = dir / "planted";
  const std::map<std::string, std::string> values = {
      {"KIRO_V_SUBST", "$(touch " + planted + ")"},
      {"KIRO_V_BACKTICK", "`touch " + planted + "`"},
      {"KIRO_V_SEMICOLON", "x; touch " + planted + "; y"},
      {"KIRO_V_QUOTES", "'\"\\'\"\\"},
      {"KIRO_V_LINES", "first\nsecond\r\n\n"},
      {"KIRO_V_GLOB_AND_VAR", "* $HOME ${PATH} ~ %PATH% !1 | & > <"},
      {"KIRO_V_UTF8", "\xE2\x82\xAC \xC3\xA9"},
  };
  HookRequest request;
  request.program = WriteScript(dir, "hook $(exit 9); x.sh", "env -0 > \"$KIRO_TEST_OUT\"\n");
  request.set.assign(values.begin(), values.end());
  request.set.emplace_back("KIRO_TEST_OUT", dir / "env");
  const HookOutcome outcome = RunOk(request);
  EXPECT_EQ(outcome.exit_status, 0) << outcome.output;
  const std::map<std::string, std::string> seen = ParseEnv(dir.Read("env"));
  for (const auto& [name, value] : values) {
    EXPECT_EQ(seen.count(name) ? seen.at(name) : "<unset>", value) << name;
  }
  EXPECT_FALSE(dir.Exists("planted"));
}

TEST(HookProcess, ReportsTheExitStatus) {
  const struct {
    const char* body;
    int status;
  } cases[] = {
      {"exit 0\n", 0},
      {"exit 3\n", 3},
      {"exit 255\n", 255},
      {"kill -TERM $$\n", 128 + SIGTERM},
  };
  TestingDir dir;
  for (const auto& c : cases) {
    HookRequest request;
    request.program = WriteScript(dir, "hook.sh", c.body);
    const HookOutcome outcome = RunOk(request);
    EXPECT_EQ(outcome.exit_status, c.status) << c.body;
    EXPECT_FALSE(outcome.timed_out) << c.body;
  }
}

TEST(HookProcess, KeepsOutputAndErrorInterleavedUpToTheCap) {
  const struct {
    const char* body;
    size_t cap;
    std::string output;
    bool cut;
  } cases[] = {
      {"echo out1\necho err1 >&2\necho out2\n", 4096, "out1\nerr1\nout2\n", false},
      {"printf abcd\n", 4, "abcd", false},
      {"printf abcd\n", 3, "abc", true},
      {"printf abcd\n", 0, "", true},
      {"true\n", 16, "", false},
      // Far more than a pipe holds: the hook is never left blocked on a full
      // pipe, it ends on its own with status 0.
      {"head -c 1000000 /dev/zero | tr '\\0' x\n", 10, "xxxxxxxxxx", true},
  };
  TestingDir dir;
  for (const auto& c : cases) {
    HookRequest request;
    request.program = WriteScript(dir, "hook.sh", c.body);
    request.output_cap = c.cap;
    request.timeout_ms = 10000;
    const HookOutcome outcome = RunOk(request);
    EXPECT_EQ(outcome.output, c.output) << c.body;
    EXPECT_EQ(outcome.output_cut, c.cut) << c.body;
    EXPECT_EQ(outcome.exit_status, 0) << c.body;
    EXPECT_FALSE(outcome.timed_out) << c.body;
  }
}

// A hook that sleeps is ended at its time-out, and so is the process it
// started, while what it wrote before is kept.
TEST(HookProcess, ATimedOutHookIsEndedWithItsChildren) {
  TestingDir dir;
  HookRequest request;
  request.program = WriteScript(dir, "hook.sh",
                                "sleep 30 &\n"
                                "echo $! > \"$KIRO_TEST_OUT\"\n"
                                "echo started\n"
                                "sleep 30\n");
  request.set = {{"KIRO_TEST_OUT", dir / "child"}};
  request.timeout_ms = 300;
  const auto start = steady_clock::now();
  const HookOutcome outcome = RunOk(request);
  const auto took = steady_clock::now() - start;
  EXPECT_TRUE(outcome.timed_out);
  EXPECT_EQ(outcome.exit_status, 128 + SIGKILL);
  EXPECT_EQ(outcome.output, "started\n");
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(3));
  const pid_t child = ReadPid(dir, "child");
  ASSERT_GT(child, 0);
  EXPECT_TRUE(ProcessEnds(child));
}

// A hook that ends but leaves a process behind that holds its output open is
// done when it ends, not at its time-out, and what it left is ended.
TEST(HookProcess, AHookThatLeavesAProcessBehindIsDoneWhenItEnds) {
  TestingDir dir;
  HookRequest request;
  request.program = WriteScript(dir, "hook.sh",
                                "sleep 30 &\n"
                                "echo $! > \"$KIRO_TEST_OUT\"\n"
                                "echo leaving\n"
                                "exit 5\n");
  request.set = {{"KIRO_TEST_OUT", dir / "child"}};
  request.timeout_ms = 20000;
  const auto start = steady_clock::now();
  const HookOutcome outcome = RunOk(request);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.exit_status, 5);
  EXPECT_EQ(outcome.output, "leaving\n");
  const pid_t child = ReadPid(dir, "child");
  ASSERT_GT(child, 0);
  EXPECT_TRUE(ProcessEnds(child));
}

// Standard input is the null device (an inherited terminal or pipe would
// hold `cat` until the time-out), and a descriptor we left inheritable does
// not reach the hook.
TEST(HookProcess, GetsNullInputAndNoneOfOurDescriptors) {
  TestingDir dir;
  dir.Write("ours", "x");
  const int opened = open((dir / "ours").c_str(), O_RDONLY);
  ASSERT_GE(opened, 0);
  const int leaked = fcntl(opened, F_DUPFD, 100);
  close(opened);
  ASSERT_GE(leaked, 100);
  HookRequest request;
  request.program = WriteScript(dir, "hook.sh", "cat\nexec ls /proc/self/fd\n");
  request.timeout_ms = 5000;
  const HookOutcome outcome = RunOk(request);
  close(leaked);
  EXPECT_FALSE(outcome.timed_out);
  EXPECT_EQ(outcome.exit_status, 0) << outcome.output;
  std::vector<std::string> fds = Split(outcome.output, '\n');
  EXPECT_NE(std::find(fds.begin(), fds.end(), "0"), fds.end()) << outcome.output;
  EXPECT_EQ(std::find(fds.begin(), fds.end(), std::to_string(leaked)), fds.end()) << outcome.output;
}

TEST(HookProcess, AProgramThatCannotStartIsAnError) {
  TestingDir dir;
  dir.Write("plain.sh", "#!/bin/sh\nexit 0\n");
  dir.Write("no-interpreter", "exit 0\n");
  ASSERT_EQ(chmod((dir / "no-interpreter").c_str(), 0755), 0);
  const struct {
    std::string program;
    std::string reason;
  } cases[] = {
      {dir / "missing", "No such file or directory"},
      {dir / "plain.sh", "Permission denied"},
      // Never handed to a shell instead.
      {dir / "no-interpreter", "Exec format error"},
      {"", "No such file or directory"},
  };
  for (const auto& c : cases) {
    HookRequest request;
    request.program = c.program;
    Result<HookOutcome> got = RunHook(request);
    ASSERT_FALSE(got.ok()) << c.program;
    const std::string text = got.error().Text();
    EXPECT_NE(text.find("hook " + c.program + ":"), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
  }
}

TEST(HookProcess, ANameTheEnvironmentCannotCarryIsAnError) {
  TestingDir dir;
  HookRequest request;
  request.program = WriteScript(dir, "hook.sh", "touch \"$0.ran\"\n");
  request.set = {{"A=B", "1"}};
  Result<HookOutcome> got = RunHook(request);
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Text().find(request.program), std::string::npos) << got.error().Text();
  EXPECT_FALSE(dir.Exists("hook.sh.ran"));
}

}  // namespace
}  // namespace kiro::platform
