#include "selfupdate/probation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "selfupdate/last_modified.h"
#include "selfupdate/update_lock.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"
#include "testing/testing_dir.h"

namespace kiro::selfupdate {
namespace {

using testing::TestingDir;

constexpr int64_t kS = platform::kNanosPerSecond;
constexpr int64_t kStart = 1'600'000'000;

std::string Sha(const std::string& content) {
  const std::unique_ptr<platform::Sha256> sha = platform::Sha256::Create();
  sha->Update(content);
  return Sha256Hex(sha->Final());
}

// A folder just after a swap: the new build under the name, the previous
// one beside it, and the state the installing build left.
class ProbationTest : public ::testing::Test {
 protected:
  ProbationTest() {
    dir_.Write("kiro", "new build");
    dir_.Write("kiro.old", "old build");
    dir_.Write(kProbationFileName, RenderProbationState(state_));
  }

  std::unique_ptr<Probation> Make(bool replaced = false) {
    return std::make_unique<Probation>(
        ProbationDeps{.clock = clock_,
                      .sleeper = clock_,
                      .log = log_,
                      .notify = [this](Event e) { events_.push_back(std::move(e)); },
                      .exit_process = [this](int status) { exits_.push_back(status); },
                      .start_script = [this](const std::string& script, const std::string& dir,
                                             const platform::FileLock* lock) -> Result<int64_t> {
                        scripts_.push_back(script);
                        EXPECT_NE(lock, nullptr);
                        EXPECT_EQ(dir, dir_.path());
                        // What the script does once this process has ended.
                        if (Error err = platform::RenameFile(dir_ / "kiro.old", dir_ / "kiro");
                            !err.ok()) {
                          return err;
                        }
                        return int64_t{4242};
                      }},
        ProbationConfig{.exe_path = dir_ / "kiro",
                        .build_name = "1.4.0 (now)",
                        .pid = 4711,
                        .restart = {.console = true, .args = {"-u"}},
                        .replaced = replaced});
  }

  std::optional<ProbationState> State() const {
    return LoadProbationState(dir_ / kProbationFileName);
  }
  std::optional<RollbackRecord> Record() const {
    return LoadRollbackRecord(dir_ / kRollbackFileName);
  }
  size_t LinesStartingWith(const std::string& prefix) const {
    const std::vector<std::string> lines = sink_.bodies();
    return static_cast<size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
  }
  // The folder after a rollback: the previous build back under the name.
  void ExpectRolledBack(const std::string& why) const {
    // On Windows the script renames once the process has ended, and the
    // process ends as a clean stop.
    if (BuildPathStyle() == PathStyle::kWindows) {
      ASSERT_EQ(scripts_, std::vector<std::string>{dir_ / "kiroagt-rollback.bat"});
      EXPECT_EQ(dir_.Read("kiroagt-rollback.bat"),
                RenderWindowsRollbackScript("kiro", 4711, {.console = true, .args = {"-u"}}));
    } else {
      EXPECT_TRUE(scripts_.empty());
    }
    EXPECT_EQ(exits_, std::vector<int>{kRollbackStatus});
    EXPECT_EQ(dir_.Read("kiro"), "old build");
    EXPECT_FALSE(dir_.Exists("kiro.old"));
    EXPECT_FALSE(State().has_value());
    const std::optional<RollbackRecord> record = Record();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->build.sha256, state_.build.sha256);
    EXPECT_EQ(record->why, why);
    EXPECT_FALSE(record->reported);
    EXPECT_EQ(LinesStartingWith("rolling back " + DescribeBuild(state_.build) + " (" + why +
                                "); the previous build takes its place"),
              1u);
  }

  TestingDir dir_;
  testing::FakeClock clock_{kStart * kS};
  testing::LogCapture sink_;
  Logger log_{clock_, sink_};
  std::vector<Event> events_;
  std::vector<int> exits_;
  std::vector<std::string> scripts_;
  const int kRollbackStatus = BuildPathStyle() == PathStyle::kWindows ? 0 : kRolledBackStatus;
  const ProbationState state_{.build = {.sha256 = Sha("new build"),
                                        .length = 9,
                                        .last_modified = "Mon, 02 Jan 2006 15:04:05 GMT"},
                              .previous_sha256 = Sha("old build"),
                              .previous = "1.3.13 (then)",
                              .deadline_seconds = kStart + 600,
                              .starts = 0};
};

TEST_F(ProbationTest, AGoodRoundMarksTheNewBuildGoodAndKeepsIt) {
  std::unique_ptr<Probation> probation = Make();
  probation->Start();
  EXPECT_TRUE(probation->on_probation());
  EXPECT_EQ(State()->starts, 1);
  EXPECT_EQ(
      LinesStartingWith("on probation until " + FormatMinute(platform::LocalTime(kStart + 600)) +
                        ": " + DescribeBuild(state_.build)),
      1u);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].name, kEventInstalled);
  EXPECT_EQ(events_[0].old_value, "1.3.13 (then)");
  EXPECT_EQ(events_[0].new_value, DescribeBuild(state_.build));
  EXPECT_EQ(events_[0].record, "");

  // Half a round is no round.
  EXPECT_TRUE(probation->Look());
  probation->ProbeAnswered();
  EXPECT_TRUE(probation->Look());
  probation->ApiCallSucceeded();
  EXPECT_FALSE(probation->Look());
  EXPECT_FALSE(probation->on_probation());
  EXPECT_FALSE(State().has_value());
  EXPECT_EQ(LinesStartingWith("marked good: " + DescribeBuild(state_.build) +
                              " (a probe answered and an API call succeeded)"),
            1u);
  EXPECT_EQ(dir_.Read("kiro"), "new build");
  EXPECT_TRUE(exits_.empty());

  // Later starts find nothing on probation.
  std::unique_ptr<Probation> again = Make();
  again->Start();
  EXPECT_FALSE(again->on_probation());
  EXPECT_EQ(events_.size(), 1u);
}

// An install with probation off: the new build tells of it and is kept,
// with nothing on probation and nothing more said.
TEST_F(ProbationTest, WithProbationOffTheNewBuildOnlyTellsOfItsInstall) {
  ProbationState off = state_;
  off.deadline_seconds = kNoProbation;
  dir_.Write(kProbationFileName, RenderProbationState(off));
  std::unique_ptr<Probation> probation = Make();
  probation->Start();
  EXPECT_FALSE(probation->on_probation());
  EXPECT_FALSE(State().has_value());
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].name, kEventInstalled);
  EXPECT_EQ(events_[0].old_value, "1.3.13 (then)");
  EXPECT_EQ(events_[0].new_value, DescribeBuild(state_.build));
  EXPECT_TRUE(sink_.bodies().empty());
  EXPECT_EQ(dir_.Read("kiro"), "new build");
  EXPECT_TRUE(exits_.empty());
}

// A supervisor may start the previous build just before the swap's rename:
// that process ends at once, uncounted, so that the new build starts.
TEST_F(ProbationTest, AProcessTheSwapOvertookEndsForTheNewBuild) {
  std::unique_ptr<Probation> probation = Make(/*replaced=*/true);
  probation->Start();
  EXPECT_EQ(exits_, std::vector<int>{0});
  EXPECT_EQ(State()->starts, 0);
  EXPECT_EQ(LinesStartingWith("replaced in " + dir_.path() + " as it started; Exit to Update..."),
            1u);
}

// A folder where nothing was ever installed stays as it is: no lock file,
// no line.
TEST_F(ProbationTest, WithoutAnInstallNothingIsWrittenOrSaid) {
  ASSERT_TRUE(platform::RemoveFile(dir_ / kProbationFileName).ok());
  std::unique_ptr<Probation> probation = Make();
  probation->Start();
  EXPECT_FALSE(probation->on_probation());
  EXPECT_EQ(probation->rollbacks(), 0);
  EXPECT_FALSE(dir_.Exists(kLockFileName));
  EXPECT_TRUE(sink_.bodies().empty());
}

TEST_F(ProbationTest, TheDeadlinePassingRollsBackAndThePreviousBuildSaysSoOnce) {
  std::unique_ptr<Probation> probation = Make();
  probation->Start();
  probation->ProbeAnswered();
  clock_.AdvanceSeconds(599);
  EXPECT_TRUE(probation->Look());
  clock_.AdvanceSeconds(1);
  EXPECT_FALSE(probation->Look());
  ExpectRolledBack("no good round before its probation ended");
  EXPECT_EQ(Record()->unix_seconds, kStart + 600);
  EXPECT_EQ(Record()->count, 1);

  // The previous build, started again by the supervisor.
  events_.clear();
  std::unique_ptr<Probation> previous = Make();
  previous->Start();
  EXPECT_FALSE(previous->on_probation());
  EXPECT_EQ(previous->rollbacks(), 1);
  EXPECT_EQ(LinesStartingWith("Rolled back: " + DescribeBuild(state_.build) +
                              " (no good round before its probation ended)"),
            1u);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].name, kEventRolledBack);
  EXPECT_EQ(events_[0].error, "no good round before its probation ended");
  EXPECT_EQ(events_[0].old_value, DescribeBuild(state_.build));
  EXPECT_EQ(events_[0].new_value, "1.4.0 (now)");
  EXPECT_TRUE(Record()->reported);

  Make()->Start();
  EXPECT_EQ(LinesStartingWith("Rolled back: "), 1u);
  EXPECT_EQ(events_.size(), 1u);
}

// A build that dies at start never completes a round: its third start puts
// the previous build back at once, and the folder's count goes on.
TEST_F(ProbationTest, TheThirdStartWithoutAGoodRoundRollsBackAtOnce) {
  dir_.Write(kRollbackFileName,
             RenderRollbackRecord({.build = {.sha256 = std::string(64, 'e'),
                                             .length = 1,
                                             .last_modified = "Sun, 01 Jan 2006 00:00:00 GMT"},
                                   .why = "earlier",
                                   .unix_seconds = kStart - 86400,
                                   .reported = true,
                                   .count = 2}));
  for (int start = 1; start <= 2; ++start) {
    Make()->Start();
    EXPECT_EQ(State()->starts, start);
    EXPECT_TRUE(exits_.empty());
  }
  std::unique_ptr<Probation> third = Make();
  third->Start();
  ExpectRolledBack("started 3 times without a good round");
  EXPECT_EQ(Record()->count, 3);
  EXPECT_EQ(third->rollbacks(), 3);
  EXPECT_EQ(std::count_if(events_.begin(), events_.end(),
                          [](const Event& e) { return e.name == kEventInstalled; }),
            1);
}

TEST_F(ProbationTest, AStartAfterTheDeadlineRollsBackAtOnce) {
  clock_.AdvanceSeconds(600);
  Make()->Start();
  ExpectRolledBack("no good round before its probation ended");
}

// Nothing is rolled back that is not what the state says: a swap that did
// not happen leaves no probation, and a backup that is not the build it
// replaced is never put under the name.
TEST_F(ProbationTest, OnlyTheBuildsTheStateNamesAreSwapped) {
  dir_.Write("kiro", "old build");
  std::unique_ptr<Probation> probation = Make();
  probation->Start();
  EXPECT_FALSE(probation->on_probation());
  EXPECT_FALSE(State().has_value());
  EXPECT_TRUE(events_.empty());

  dir_.Write("kiro", "new build");
  dir_.Write("kiro.old", "someone else's build");
  dir_.Write(kProbationFileName, RenderProbationState(state_));
  clock_.AdvanceSeconds(600);
  Make()->Start();
  EXPECT_TRUE(exits_.empty());
  EXPECT_EQ(dir_.Read("kiro"), "new build");
  EXPECT_FALSE(Record().has_value());
  EXPECT_EQ(LinesStartingWith("cannot roll back " + DescribeBuild(state_.build) +
                              " (no good round before its probation ended): " +
                              (dir_ / "kiro.old") + " is not the previous build"),
            1u);
}

// Two agents in one folder: each start counts once, one of them rolls back,
// and the other ends at its next look; a good round of either ends the
// probation of both.
TEST_F(ProbationTest, TwoAgentsInOneFolderShareOneProbation) {
  std::unique_ptr<Probation> first = Make();
  std::unique_ptr<Probation> second = Make();
  first->Start();
  second->Start();
  EXPECT_EQ(State()->starts, 2);
  clock_.AdvanceSeconds(600);
  EXPECT_FALSE(first->Look());
  EXPECT_FALSE(second->Look());
  EXPECT_EQ(exits_, (std::vector<int>{kRollbackStatus, kRolledBackStatus}));
  EXPECT_EQ(Record()->count, 1);
  EXPECT_EQ(LinesStartingWith("rolling back "), 1u);
  EXPECT_EQ(LinesStartingWith("rolled back by another agent in this folder: " +
                              DescribeBuild(state_.build)),
            1u);
}

TEST_F(ProbationTest, AGoodRoundOfOneAgentEndsTheOthersProbationQuietly) {
  std::unique_ptr<Probation> first = Make();
  std::unique_ptr<Probation> second = Make();
  first->Start();
  second->Start();
  first->ProbeAnswered();
  first->ApiCallSucceeded();
  EXPECT_FALSE(first->Look());
  EXPECT_FALSE(second->Look());
  EXPECT_FALSE(second->on_probation());
  EXPECT_TRUE(exits_.empty());
  EXPECT_EQ(LinesStartingWith("marked good: "), 1u);
}

// A build about to be replaced (the previous one, started just before the
// swap's rename) does not count as a start of the new one; another agent's
// brief hold is waited for, a bounded while.
TEST_F(ProbationTest, AStartLeavesTheCountAloneWhileTheLockIsHeld) {
  dir_.Write("kiro", "old build");
  for (const char* note : {kSwapNote, kDownloadNote}) {
    SCOPED_TRACE(note);
    Result<std::unique_ptr<platform::FileLock>> lock =
        platform::FileLock::TryTake(dir_ / kLockFileName);
    ASSERT_TRUE(lock.ok() && lock.value() != nullptr);
    ASSERT_TRUE(lock.value()->WriteNote(std::string(note) + " 4711\n").ok());
    const size_t sleeps = clock_.sleeps().size();
    exits_.clear();
    std::unique_ptr<Probation> probation = Make();
    probation->Start();
    EXPECT_FALSE(probation->on_probation());
    EXPECT_EQ(State()->starts, 0);
    EXPECT_EQ(clock_.sleeps().size() - sleeps, note == kSwapNote ? 0u : 30u);
    // A build started during the swap ends for the new one.
    EXPECT_EQ(exits_, note == kSwapNote ? std::vector<int>{0} : std::vector<int>{});
  }
}

// The swap's script may start the new build itself (a service's "sc start")
// while it still holds the lock: that build waits for the script to end, and
// its start counts.
TEST_F(ProbationTest, TheNewBuildStartedByTheSwapScriptWaitsForTheScript) {
  Result<std::unique_ptr<platform::FileLock>> script_lock =
      platform::FileLock::TryTake(dir_ / kLockFileName);
  ASSERT_TRUE(script_lock.ok() && script_lock.value() != nullptr);
  ASSERT_TRUE(script_lock.value()->WriteNote(std::string(kSwapNote) + " 4711\n").ok());
  clock_.set_on_sleep([&](int64_t) { script_lock.value().reset(); });
  std::unique_ptr<Probation> probation = Make();
  probation->Start();
  EXPECT_TRUE(exits_.empty());
  EXPECT_TRUE(probation->on_probation());
  EXPECT_EQ(State()->starts, 1);
  EXPECT_EQ(clock_.sleeps().size(), 1u);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].name, kEventInstalled);
}

}  // namespace
}  // namespace kiro::selfupdate
