// The self-updater end to end on this system: the real HTTP transport against
// the local simulator's update file server, a release key made here with the
// openssl command, and the shell script that really swaps the files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/build_constants.h"
#include "platform/child_process.h"
#include "platform/crypto.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "selfupdate/auto_update.h"
#include "testing/fake_clock.h"
#include "testing/fake_random.h"
#include "testing/held_sleep.h"
#include "testing/log_capture.h"
#include "testing/sim_server.h"
#include "testing/testing_dir.h"

namespace kiro::selfupdate {
namespace {

using testing::TestingDir;

constexpr int64_t kS = platform::kNanosPerSecond;
constexpr int64_t kExeSeconds = 1'700'000'000;
// A process id that no process has (above Linux's largest): the script need
// not wait for this test to end.
constexpr int64_t kGonePid = 0x7fffffff;
// How long the script's shell may take to end after the swap.
constexpr auto kSwapWait = std::chrono::seconds(10);

// A P-256 key pair made with the openssl command in a folder of its own.
class ReleaseKey {
 public:
  // Empty when the key could not be made (the test then fails).
  std::string Make() {
    if (!Openssl("ecparam -name prime256v1 -genkey -noout -out key.pem") ||
        !Openssl("ec -in key.pem -pubout -outform DER -out pub.der")) {
      return "";
    }
    const std::string der = dir_.Read("pub.der");
    return platform::Base64Encode(
        std::span(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
  }

  // The DER signature over `content`, as a release is signed.
  std::string Sign(const std::string& content) {
    dir_.Write("build", content);
    if (!Openssl("dgst -sha256 -sign key.pem -out build.sig build")) return "";
    return dir_.Read("build.sig");
  }

 private:
  bool Openssl(const std::string& args) {
    // The folder's name is ours and holds no quote.
    const std::string command = "cd '" + dir_.path() + "' && openssl " + args + " 2>/dev/null";
    const int status = std::system(command.c_str());  // NOLINT(concurrency-mt-unsafe)
    EXPECT_EQ(status, 0) << command;
    return status == 0;
  }

  TestingDir dir_;
};

class AutoUpdateEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::unique_ptr<testing::SimServer>> sim = testing::SimServer::Start();
    if (!sim.ok() && !testing::SimServer::PythonFound()) GTEST_SKIP() << "no python3";
    ASSERT_TRUE(sim.ok()) << sim.error().Text();
    sim_ = std::move(sim).value();
    release_key_ = key_.Make();
    ASSERT_FALSE(release_key_.empty());
    dir_.Write("kiro", "running build");
    ASSERT_TRUE(platform::SetFileTimes(dir_ / "kiro", kExeSeconds * kS, kExeSeconds * kS).ok());
  }

  std::unique_ptr<AutoUpdate> MakeTask() {
    AutoUpdateConfig config;
    config.working_dir = dir_.path();
    config.started_as = "kiro";
    config.update_host = sim_->update_host();
    config.release_key = release_key_;
    config.pid = agent_pid_;
    config.bounds.max_download_bytes = cap_;
    // Loopback only, whatever proxy the environment names; the script is
    // started for real.
    AutoUpdateDeps deps{.transport = *transport_,
                        .clock = clock_,
                        .sleeper = clock_,
                        .log = log_,
                        .out = out_,
                        .proxy = {},
                        .random = random_,
                        .start_script = start_script_,
                        .exit_process = [this](int status) { exits_.push_back(status); },
                        .scratch = scratch_};
    auto task = std::make_unique<AutoUpdate>(std::move(deps), std::move(config));
    task->Start();
    return task;
  }

  Error Serve(const std::string& content, int64_t newer_by,
              const std::optional<std::string>& signature) {
    const std::string name = std::string("kiro-") + build::kSystemName + "-" + build::kArchName;
    return sim_->PutUpdateFile(name, content, kExeSeconds + newer_by, signature);
  }

  // The requests of `method` for the update file (its signature left out).
  size_t Requests(const std::string& method) const {
    Result<std::vector<testing::SimHttpRequest>> requests = sim_->HttpRequests();
    EXPECT_TRUE(requests.ok());
    size_t n = 0;
    for (const testing::SimHttpRequest& r :
         requests.ok() ? requests.value() : std::vector<testing::SimHttpRequest>{}) {
      n += r.kind == "update" && r.method == method && r.path.find(".sig") == std::string::npos;
    }
    return n;
  }

  std::string LogText() const {
    std::string text;
    for (const std::string& line : log_sink_.bodies()) text += line + "\n";
    return text;
  }

  std::unique_ptr<testing::SimServer> sim_;
  ReleaseKey key_;
  std::string release_key_;
  TestingDir dir_;
  std::unique_ptr<platform::HttpTransport> transport_ = platform::HttpTransport::Create({});
  testing::FakeClock clock_{(kExeSeconds + 86400) * kS};
  testing::LogCapture log_sink_;
  testing::LogCapture out_;
  Logger log_{clock_, log_sink_};
  std::vector<int> exits_;
  testing::FakeRandom random_;
  ScratchGuard scratch_;
  size_t cap_ = UpdateBounds().max_download_bytes;
  int64_t agent_pid_ = kGonePid;
  // The script runs with the held stand-in as its sleep.
  testing::HeldSleep sleep_;
  decltype(AutoUpdateDeps::start_script) start_script_ =
      [this](const std::string& script, const std::string& dir, const platform::FileLock* lock) {
        return platform::StartScriptDetached(sleep_.Wrap(script), dir, lock);
      };
};

TEST_F(AutoUpdateEndToEnd, ANewerSignedBuildIsSwappedInByTheScript) {
  const std::string build = "new build\n" + std::string(300000, 'b');
  const std::string signature = key_.Sign(build);

  // Exactly 60 s newer: nothing to do.
  ASSERT_TRUE(Serve(build, 60, signature).ok());
  std::unique_ptr<AutoUpdate> task = MakeTask();
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kWatch) << LogText();
  EXPECT_FALSE(dir_.Exists("down.tmp"));

  // 61 s newer: downloaded, verified, handed over to the script.
  ASSERT_TRUE(Serve(build, 61, signature).ok());
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kExited) << LogText();
  EXPECT_EQ(exits_, std::vector<int>{0});
  // The agent is gone already: the script swaps at once.
  ASSERT_EQ(sleep_.Next(), "end") << LogText();
  EXPECT_EQ(dir_.Read("kiro"), build);
  EXPECT_EQ(dir_.Read("kiro.old"), "running build");

  // The new executable carries the server's time, so after a fresh start the
  // check finds nothing to do.
  const Result<platform::FileInfo> info = platform::StatFile(dir_ / "kiro");
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value().mtime_nanos, (kExeSeconds + 61) * kS);
  std::unique_ptr<AutoUpdate> restarted = MakeTask();
  EXPECT_EQ(restarted->Pass(), AutoUpdate::PassEnd::kWatch);
  EXPECT_FALSE(restarted->need_update());
}

// The script holds the folder lock from the agent's hand-over until the swap
// is done, and waits for the agent to be gone: meanwhile no other agent may
// start an install, and the executable is untouched.
TEST_F(AutoUpdateEndToEnd, TheScriptHoldsTheFolderLockUntilTheSwapIsDone) {
  const std::string build = "new build";
  ASSERT_TRUE(Serve(build, 3600, key_.Sign(build)).ok());
  Result<std::unique_ptr<platform::ChildProcess>> agent =
      platform::ChildProcess::Start({"/bin/sleep", "30"});
  ASSERT_TRUE(agent.ok()) << agent.error().Text();
  agent_pid_ = agent.value()->pid();
  std::unique_ptr<AutoUpdate> task = MakeTask();
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kExited) << LogText();
  task.reset();

  ASSERT_EQ(sleep_.Next(), "sleep 1") << LogText();
  const std::string lock_path = dir_ / "kiroagt-update.lock";
  Result<std::unique_ptr<platform::FileLock>> lock = platform::FileLock::TryTake(lock_path);
  ASSERT_TRUE(lock.ok()) << lock.error().Text();
  EXPECT_EQ(lock.value(), nullptr) << "the lock is free while the swap waits";
  EXPECT_EQ(dir_.Read("kiro"), "running build");
  // Another agent in the folder finds the swap pending and ends.
  std::unique_ptr<AutoUpdate> other = MakeTask();
  EXPECT_EQ(other->Pass(), AutoUpdate::PassEnd::kExited) << LogText();
  EXPECT_NE(LogText().find("swap pending in " + dir_.path()), std::string::npos) << LogText();
  EXPECT_EQ(Requests("GET"), 1u);

  agent.value()->Stop(0);
  sleep_.Release();
  ASSERT_EQ(sleep_.Next(), "end");
  EXPECT_EQ(dir_.Read("kiro"), build);
  EXPECT_FALSE(dir_.Exists("down.tmp"));
  // The script's shell may still be on its way out, holding the lock.
  const auto deadline = std::chrono::steady_clock::now() + kSwapWait;
  do {
    lock = platform::FileLock::TryTake(lock_path);
  } while (lock.ok() && lock.value() == nullptr && std::chrono::steady_clock::now() < deadline);
  ASSERT_TRUE(lock.ok());
  EXPECT_NE(lock.value(), nullptr) << "the lock is released when the script ends";
}

TEST_F(AutoUpdateEndToEnd, ABuildNotSignedByTheReleaseKeyIsNeverInstalled) {
  ReleaseKey other;
  ASSERT_FALSE(other.Make().empty());
  const std::string build = "new build";
  const struct {
    const char* what;
    std::optional<std::string> signature;
  } cases[] = {
      {"signed by another key", other.Sign(build)},
      {"no signature", std::nullopt},
      {"signature of another build", key_.Sign("other build")},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Serve(build, 3600, c.signature).ok());
    std::unique_ptr<AutoUpdate> task = MakeTask();
    EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kRetry) << c.what;
    EXPECT_NE(LogText().find("update refused"), std::string::npos) << c.what << LogText();
    EXPECT_FALSE(dir_.Exists("down.tmp")) << c.what;
    EXPECT_FALSE(dir_.Exists("kiroagt-update.sh")) << c.what;
    EXPECT_EQ(dir_.Read("kiro"), "running build") << c.what;
    EXPECT_FALSE(dir_.Exists("kiro.old")) << c.what;
  }
  EXPECT_TRUE(exits_.empty());
}

// The cap holds for the streamed body: the transfer stops at the piece that
// passes it, and the partial file goes.
TEST_F(AutoUpdateEndToEnd, ADownloadPastTheCapIsCutOffAndDeleted) {
  const std::string build = "new build\n" + std::string(600000, 'b');
  ASSERT_TRUE(Serve(build, 3600, key_.Sign(build)).ok());
  cap_ = 100000;
  std::unique_ptr<AutoUpdate> task = MakeTask();
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kRetry) << LogText();
  EXPECT_NE(LogText().find("save err download of more than 100000 bytes refused"),
            std::string::npos)
      << LogText();
  EXPECT_FALSE(dir_.Exists("down.tmp"));
  EXPECT_EQ(dir_.Read("kiro"), "running build");
}

TEST_F(AutoUpdateEndToEnd, ATruncatedDownloadIsNeverInstalled) {
  const std::string build = "new build\n" + std::string(100000, 'b');
  ASSERT_TRUE(Serve(build, 3600, key_.Sign(build)).ok());
  // The HEAD takes the first fault (it has no body to cut), the GET the second.
  testing::SimFault cut;
  cut.match = "update";
  cut.kind = testing::SimFaultKind::kTruncate;
  cut.count = 2;
  cut.truncate_bytes = 5000;
  ASSERT_TRUE(sim_->AddFaults({cut}).ok());
  std::unique_ptr<AutoUpdate> task = MakeTask();
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kRetry) << LogText();
  EXPECT_NE(LogText().find("save err "), std::string::npos) << LogText();
  EXPECT_EQ(dir_.Read("kiro"), "running build");
  EXPECT_FALSE(dir_.Exists("kiro.old"));
  EXPECT_FALSE(dir_.Exists("kiroagt-update.sh"));
  EXPECT_TRUE(exits_.empty());
}

}  // namespace
}  // namespace kiro::selfupdate
