/*
 * Decides, at a start and then once a second, whether the build under the executable's name stays
 * or gives way to the backup beside it. Start takes the folder's lock, reads the state file,
 * counts this start and sets on_probation_; Watch then repeats Look until that flag falls.
 * Deleting the state file ends a probation for the whole folder, while my_sha256_ and
 * started_seconds_ tie it to this process. Start must run before Watch, since Look gives up at
 * once while the flag is unset.
 */
#include "selfupdate/probation.h"

#include <utility>

#include "base/build_constants.h"
#include "platform/files.h"
#include "selfupdate/last_modified.h"
#include "selfupdate/update_lock.h"

namespace kiro::selfupdate {
namespace {

// How often Watch looks, and how long Start waits for another agent's lock.
constexpr int64_t kLookSeconds = 1;
constexpr int kStartLockTries = 30;

std::string LocalMinute(int64_t unix_seconds) {
  return FormatMinute(platform::LocalTime(unix_seconds));
}

}  // namespace

// The paths build on each other, so config_, dir_ and exe_ must stay declared ahead of the members
// that use them: C++ initializes members in the order of their declaration, not of this list. For
// an exe_path of "/opt/kiro", backup_ becomes "/opt/kiro.old".
Probation::Probation(ProbationDeps deps, ProbationConfig config)
    : deps_(std::move(deps)),
      config_(std::move(config)),
      dir_(DirName(config_.style, config_.exe_path)),
      exe_(config_.exe_path),
      backup_(exe_ + ".old"),
      state_file_(JoinPath(config_.style, dir_, kProbationFileName)),
      record_file_(JoinPath(config_.style, dir_, kRollbackFileName)),
      lock_file_(JoinPath(config_.style, dir_, kLockFileName)) {}

// Rounds down, where C++ division rounds toward zero: for -1 nanosecond the division gives 0 with
// a remainder of -1, and the result becomes -1. Readings of zero or more are not corrected.
int64_t Probation::NowSeconds() {
  const int64_t nanos = deps_.clock.NowNanos();
  int64_t seconds = nanos / platform::kNanosPerSecond;
  if (nanos % platform::kNanosPerSecond < 0) --seconds;
  return seconds;
}

// Null stands for a failed try, a lock that stayed held, or a swap's script holding it; only the
// last sets swap_pending_, which Start reads to tell them apart. Both brief modes sleep a second
// after each try that finds the lock held, so 30 tries can delay a start by about 30 seconds.
std::unique_ptr<platform::FileLock> Probation::TakeLock(LockWait wait) {
  for (int attempt = 0; attempt < (wait == LockWait::kNone ? 1 : kStartLockTries); ++attempt) {
    Result<std::unique_ptr<platform::FileLock>> taken = platform::FileLock::TryTake(lock_file_);
    if (!taken.ok()) {
      deps_.log.Print({"probation:", taken.error().Text()});
      return nullptr;
    }
    // A good result holding null means that someone else has the lock; an error, by contrast, ends
    // the tries at once.
    if (taken.value() != nullptr) {
      (void)taken.value()->WriteNote(std::string(kProbationNote) + "\n");
      return std::move(taken).value();
    }
    // A build about to be replaced leaves the count to the one that replaces it.
    Result<std::string> note = platform::FileLock::ReadNote(lock_file_);
    // rfind at position 0 tests for a prefix, so text after the swap note does not matter. A note
    // that cannot be read counts as another agent's, and the tries go on.
    if (wait != LockWait::kBriefThroughSwap && note.ok() && note.value().rfind(kSwapNote, 0) == 0) {
      swap_pending_ = true;
      return nullptr;
    }
    if (wait != LockWait::kNone) deps_.sleeper.Sleep(kLookSeconds * platform::kNanosPerSecond);
  }
  return nullptr;
}

// Only a success is kept; after a failed read the next call reads again. Once kept, the hash
// describes the file as it was at that read, even if another file is put under the name later.
Result<std::string> Probation::ExeSha256() {
  if (!exe_sha256_) {
    Result<std::string> sha = FileSha256(exe_);
    if (!sha.ok()) return sha;
    exe_sha256_ = sha.value();
  }
  return *exe_sha256_;
}

// A state file that does not load or an executable that cannot be hashed counts as not done, and
// Start then ends the process instead of waiting for the script.
bool Probation::SwapDone() {
  const std::optional<ProbationState> state = LoadProbationState(state_file_);
  if (!state) return false;
  const Result<std::string> sha = ExeSha256();
  return sha.ok() && sha.value() == state->build.sha256;
}

void Probation::ReportRollback() {
  std::optional<RollbackRecord> record = LoadRollbackRecord(record_file_);
  if (!record) return;
  // Set before the check of `reported`, so that the count is there after each restart and not just
  // after the one that reports.
  rollbacks_ = record->count;
  if (record->reported) return;
  deps_.log.Line("Rolled back: " + DescribeBuild(record->build) + " (" + record->why + ")");
  // The flag goes to disk before the event goes out: a process that ends in between loses the
  // event instead of sending it twice. If the write fails, the event still goes out and the next
  // start reports again.
  record->reported = true;
  if (Error err = platform::ReplaceFileAtomically(record_file_, RenderRollbackRecord(*record));
      !err.ok()) {
    deps_.log.Print({"probation:", err.Text()});
  }
  if (deps_.notify) {
    deps_.notify(Event{.name = kEventRolledBack,
                       .old_value = DescribeBuild(record->build),
                       .new_value = config_.build_name,
                       .error = record->why,
                       .unix_seconds = NowSeconds(),
                       .text = "kiro rolled back " + DescribeBuild(record->build) + " (" +
                               record->why + "); " + config_.build_name + " runs again"});
  }
}

void Probation::Start() {
  started_seconds_ = NowSeconds();
  // Without either file there is nothing to count or report, and the folder
  // is left as it is.
  const bool installed = platform::StatFile(state_file_).ok();
  if (!installed && !platform::StatFile(record_file_).ok()) return;
  // This process still runs the former build while the name holds another, so counting its start
  // would charge the new build with it.
  if (installed && config_.replaced) {
    deps_.log.Print({"replaced in", dir_ + " as it started; Exit to Update..."});
    // The return after each exit_process matters where the call comes back, as it may outside
    // production.
    deps_.exit_process(0);
    return;
  }
  std::unique_ptr<platform::FileLock> lock = TakeLock(LockWait::kBrief);
  if (lock == nullptr && swap_pending_ && installed) {
    // The new build may be started by the swap's script itself (a service's
    // "sc start") while the script still holds the lock: it waits for the
    // script to end. A build the swap is about to replace ends for the new one.
    if (!SwapDone()) {
      deps_.log.Print({"swap pending in", dir_ + "; Exit to Update..."});
      deps_.exit_process(0);
      return;
    }
    lock = TakeLock(LockWait::kBriefThroughSwap);
  }
  if (lock == nullptr) return;
  // Comes before the state is loaded, because a rollback deletes the state file: the build put
  // back would otherwise return just below without reporting.
  ReportRollback();
  std::optional<ProbationState> state = LoadProbationState(state_file_);
  if (!state) return;
  Result<std::string> sha = ExeSha256();
  if (!sha.ok()) {
    deps_.log.Print({"probation:", sha.error().Text()});
    return;
  }
  // The swap did not take place: nothing is on probation.
  if (sha.value() != state->build.sha256) {
    (void)platform::RemoveFile(state_file_);
    return;
  }
  my_sha256_ = sha.value();
  // Must stay ahead of the deadline check: a deadline of 0 lies before any present time and would
  // roll the build back.
  if (state->deadline_seconds == kNoProbation) {
    TellInstalled(*state);
    (void)platform::RemoveFile(state_file_);
    return;
  }
  ++state->starts;
  if (state->starts == 1) {
    deps_.log.Line("on probation until " + LocalMinute(state->deadline_seconds) + ": " +
                   DescribeBuild(state->build));
    TellInstalled(*state);
  }
  // The count includes this start: 2 in the file becomes 3 here, which reaches the limit. The
  // raised count is not written in that case, since RollBack deletes the file.
  if (state->starts >= kMaxProbationStarts) {
    RollBack(*state, "started " + std::to_string(state->starts) + " times without a good round",
             *lock);
    return;
  }
  if (started_seconds_ >= state->deadline_seconds) {
    RollBack(*state, "no good round before its probation ended", *lock);
    return;
  }
  // If this write fails, the old count stays on disk and this start goes uncounted, but the
  // probation goes on in this process and its deadline still holds.
  if (Error err = platform::ReplaceFileAtomically(state_file_, RenderProbationState(*state));
      !err.ok()) {
    deps_.log.Print({"probation:", err.Text()});
  }
  on_probation_ = true;
}

void Probation::TellInstalled(const ProbationState& state) {
  if (!deps_.notify) return;
  deps_.notify(Event{.name = kEventInstalled,
                     .old_value = state.previous,
                     .new_value = DescribeBuild(state.build),
                     .unix_seconds = started_seconds_,
                     .text = "kiro installed a new build (" + DescribeBuild(state.build) +
                             ", replacing " + state.previous + ")"});
}

void Probation::Watch() {
  while (Look()) deps_.sleeper.Sleep(kLookSeconds * platform::kNanosPerSecond);
}

// True asks Watch for another look. That includes a busy lock and a state file that could not be
// deleted: such a look settles nothing and the next one tries again.
bool Probation::Look() {
  if (!on_probation_) return false;
  const std::unique_ptr<platform::FileLock> lock = TakeLock(LockWait::kNone);
  if (lock == nullptr) return true;
  std::optional<ProbationState> state = LoadProbationState(state_file_);
  if (!state || state->build.sha256 != my_sha256_) {
    // Another agent of the folder ended the probation: a rollback of this
    // build since this process started ends it too.
    std::optional<RollbackRecord> record = LoadRollbackRecord(record_file_);
    on_probation_ = false;
    // The time check keeps out a record of an earlier rollback of the same build: for a start at
    // 1000, a record of 900 is old and one of 1000 counts. Without a match the process runs on, as
    // when another agent marked the build good.
    if (record && record->build.sha256 == my_sha256_ && record->unix_seconds >= started_seconds_) {
      deps_.log.Line("rolled back by another agent in this folder: " +
                     DescribeBuild(record->build) + " (" + record->why + ")");
      deps_.exit_process(kRolledBackStatus);
    }
    return false;
  }
  // Looked at before the deadline, so a good round that is complete by this look keeps the build
  // even if the deadline has just passed. The flags are not reset, so the two halves may come in
  // either order and far apart.
  if (probe_answered_ && api_succeeded_) {
    if (Error err = platform::RemoveFile(state_file_); !err.ok()) {
      deps_.log.Print({"probation:", err.Text()});
      return true;
    }
    on_probation_ = false;
    deps_.log.Line("marked good: " + DescribeBuild(state->build) +
                   " (a probe answered and an API call succeeded)");
    return false;
  }
  if (NowSeconds() >= state->deadline_seconds) {
    RollBack(*state, "no good round before its probation ended", *lock);
    return false;
  }
  return true;
}

// On Windows, success means only that the script was started: the name holds the rolled-back build
// until this process has ended, so the caller must go on to exit.
Error Probation::PutBack(const platform::FileLock& lock) {
  if (config_.style != PathStyle::kWindows) return platform::RenameFile(backup_, exe_);
  const std::string script = JoinPath(config_.style, dir_, "kiroagt-rollback.bat");
  if (Error err = platform::ReplaceFileAtomically(
          script,
          RenderWindowsRollbackScript(BaseName(config_.style, exe_), config_.pid, config_.restart));
      !err.ok()) {
    return err;
  }
  Result<int64_t> started = deps_.start_script(script, dir_, &lock);
  return started.ok() ? Error() : started.error();
}

// Where the backup cannot go back, the state file is deleted all the same: the new build stays,
// and later starts neither count it nor try again.
void Probation::RollBack(const ProbationState& state, const std::string& why,
                         const platform::FileLock& lock) {
  on_probation_ = false;
  const std::string build = DescribeBuild(state.build);
  // Only the very build that was replaced goes back under the name.
  Result<std::string> previous = FileSha256(backup_);
  if (!previous.ok() || previous.value() != state.previous_sha256) {
    deps_.log.Line("cannot roll back " + build + " (" + why + "): " + backup_ +
                   (previous.ok() ? " is not the previous build" : ": " + previous.error().Text()));
    (void)platform::RemoveFile(state_file_);
    return;
  }
  if (Error err = PutBack(lock); !err.ok()) {
    deps_.log.Line("cannot roll back " + build + " (" + why + "): " + err.Text());
    (void)platform::RemoveFile(state_file_);
    return;
  }
  // The new record replaces the earlier one, so the count is carried over: no record gives 1, a
  // count of 4 gives 5.
  const std::optional<RollbackRecord> earlier = LoadRollbackRecord(record_file_);
  const RollbackRecord record{.build = state.build,
                              .why = why,
                              .unix_seconds = NowSeconds(),
                              .reported = false,
                              .count = (earlier ? earlier->count : 0) + 1};
  if (Error err = platform::ReplaceFileAtomically(record_file_, RenderRollbackRecord(record));
      !err.ok()) {
    deps_.log.Print({"probation:", err.Text()});
  }
  rollbacks_ = record.count;
  (void)platform::RemoveFile(state_file_);
  deps_.log.Line("rolling back " + build + " (" + why + "); the previous build takes its place");
  deps_.exit_process(config_.style == PathStyle::kWindows ? 0 : kRolledBackStatus);
}

std::string RunningBuildName() {
  return std::string(build::kAppVer) + " (" + build::kBuildTime + ")";
}

}  // namespace kiro::selfupdate
