#include "selfupdate/auto_update.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "base/text.h"
#include "base/url.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "selfupdate/download_sink.h"
#include "selfupdate/last_modified.h"
#include "selfupdate/probation_files.h"
#include "selfupdate/swap_script.h"
#include "selfupdate/update_lock.h"

namespace kiro::selfupdate {
namespace {

constexpr int64_t kWatchPauseSeconds = 60;
constexpr int64_t kRetryPauseSeconds = 30;
// The back-off after failed attempts: 30 s, doubling, at most 30 min.
constexpr int64_t kMaxRetryPauseSeconds = 1800;
// A time further ahead of this machine's clock is not believed.
constexpr int64_t kFarAheadSeconds = 86400;
// How many refused builds are remembered.
constexpr size_t kMaxRefused = 16;

// Seconds as nanoseconds, held at the ends of the range instead of
// overflowing (a Last-Modified may name any year up to 9999).
int64_t SecondsToNanos(int64_t seconds) {
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / platform::kNanosPerSecond;
  if (seconds > kLimit) return std::numeric_limits<int64_t>::max();
  if (seconds < -kLimit) return std::numeric_limits<int64_t>::min();
  return seconds * platform::kNanosPerSecond;
}

std::string LocalMinute(int64_t unix_seconds) {
  return FormatMinute(platform::LocalTime(unix_seconds));
}

int64_t FloorSeconds(int64_t nanos) {
  int64_t seconds = nanos / platform::kNanosPerSecond;
  if (nanos % platform::kNanosPerSecond < 0) --seconds;
  return seconds;
}

}  // namespace

AutoUpdate::AutoUpdate(AutoUpdateDeps deps, AutoUpdateConfig config)
    : deps_(std::move(deps)),
      config_(std::move(config)),
      style_(config_.system == "windows" ? PathStyle::kWindows : PathStyle::kPosix),
      url_(UpdateUrl(config_.update_host, build::kProgramName, config_.system, config_.arch)),
      url_shown_(UrlForLog(url_)) {}

void AutoUpdate::Run() {
  Start();
  while (Step()) {
  }
}

bool AutoUpdate::Step() {
  int64_t pause = kWatchPauseSeconds * platform::kNanosPerSecond;
  switch (Pass()) {
    case PassEnd::kExited:
      return false;
    case PassEnd::kRetry:
      pause = kRetryPauseSeconds * platform::kNanosPerSecond;
      break;
    case PassEnd::kWatch:
      break;
  }
  // A pending install starts when its time comes, not at the next check after it.
  if (need_update_ && release_key_der_ && !(server_ && IsRefused(*server_))) {
    const int64_t until = NextAttemptNanos() - deps_.clock.NowNanos();
    if (until > 0 && until < pause) pause = until;
  }
  deps_.sleeper.Sleep(pause);
  return true;
}

void AutoUpdate::Start() {
  const std::string working_dir = config_.working_dir;
  const std::string name = ExeName(style_, config_.started_as);
  deps_.out.Write(working_dir + " " + name + "\n");
  my_ = name;
  if (!IsAbsPath(style_, name)) {
    my_ = JoinPath(style_, working_dir, name);
    deps_.out.Write(working_dir + " " + my_ + "\n");
    my_ = CleanPath(style_, my_);
    deps_.out.Write(working_dir + " " + my_ + "\n");
  }
  // The process's own idea of its executable beats the start name, which a
  // search of PATH or a working directory elsewhere makes wrong.
  if (!config_.exe_path.empty()) my_ = config_.exe_path;
  dir_ = DirName(style_, my_);
  tmpfile_ = JoinPath(style_, dir_, "down.tmp");
  deps_.scratch.SetPath(tmpfile_);
  batfile_ = JoinPath(style_, dir_,
                      style_ == PathStyle::kWindows ? "kiroagt-update.bat" : "kiroagt-update.sh");
  lockfile_ = JoinPath(style_, dir_, kLockFileName);
  probation_file_ = JoinPath(style_, dir_, kProbationFileName);
  rollback_file_ = JoinPath(style_, dir_, kRollbackFileName);

  Result<std::string> key = DecodeReleaseKey(config_.release_key);
  if (key.ok()) {
    release_key_der_ = std::move(key).value();
  } else {
    deps_.log.Print({"auto update:", key.error().Text() +
                                         "; updates cannot be verified and will not be installed"});
  }
  if (!config_.spread_note.empty()) deps_.log.Print({"auto update:", config_.spread_note});
  if (!config_.probation_note.empty()) {
    deps_.log.Print({"auto update:", config_.probation_note});
  }
}

AutoUpdate::PassEnd AutoUpdate::Pass() {
  Check();
  // Without a key nothing could pass verification, so nothing is downloaded.
  if (!AttemptDue()) return PassEnd::kWatch;
  switch (Attempt()) {
    case AttemptEnd::kHandedOver:
      return PassEnd::kExited;
    case AttemptEnd::kFailed: {
      ++failures_;
      failed_build_ = server_;
      const int64_t shift = std::min(failures_ - 1, 6);
      const int64_t pause = std::min(kRetryPauseSeconds << shift, kMaxRetryPauseSeconds);
      retry_at_ = deps_.clock.NowNanos() + pause * platform::kNanosPerSecond;
      return PassEnd::kRetry;
    }
    case AttemptEnd::kRefused:
    case AttemptEnd::kBusy:
      return PassEnd::kRetry;
  }
  return PassEnd::kRetry;
}

bool AutoUpdate::AttemptDue() {
  if (!need_update_ || !release_key_der_) return false;
  if (server_ && IsRefused(*server_)) return false;
  return deps_.clock.NowNanos() >= NextAttemptNanos();
}

int64_t AutoUpdate::NextAttemptNanos() const {
  return std::max(install_at_.value_or(0), failures_ > 0 ? retry_at_ : 0);
}

int64_t AutoUpdate::DrawSpreadNanos() {
  if (config_.spread_seconds <= 0) return 0;
  const auto bound_ms = static_cast<uint64_t>(config_.spread_seconds) * 1000;
  std::array<uint8_t, 8> bytes{};
  // Without randomness the whole spread is waited: late is safe, a fleet in step is not.
  if (!deps_.random.Fill(bytes).ok()) return config_.spread_seconds * platform::kNanosPerSecond;
  uint64_t value = 0;
  for (const uint8_t b : bytes) value = (value << 8) | b;
  return static_cast<int64_t>(value % (bound_ms + 1)) * (platform::kNanosPerSecond / 1000);
}

bool AutoUpdate::IsRefused(const BuildId& build) {
  if (std::any_of(refused_.begin(), refused_.end(), [&build](const BuildId& r) {
        return r.last_modified == build.last_modified &&
               (build.length < 0 || build.length == r.length);
      })) {
    return true;
  }
  const std::optional<RollbackRecord> record = LoadRollbackRecord(rollback_file_);
  if (!record || !HoldsBack(*record, build.last_modified, build.length,
                            FloorSeconds(deps_.clock.NowNanos()))) {
    return false;
  }
  if (!held_back_ || held_back_->last_modified != build.last_modified ||
      held_back_->length != build.length) {
    deps_.log.Line("not fetching " + url_shown_ + " again for a day unless it changes: " +
                   DescribeBuild(record->build) + " was rolled back (" + record->why + ")");
    held_back_ = build;
  }
  return true;
}

void AutoUpdate::Check() {
  deps_.log.Print({"check...", url_shown_});
  platform::HttpResult answer =
      deps_.transport.Send(HeadRequest(url_, config_.bounds, deps_.proxy));
  if (!answer.ok() || answer.value().status != 200) return;

  const std::string last_modified = answer.value().Header("Last-Modified").value_or("");
  Result<HttpDate> date = ParseHttpDate(last_modified);
  if (!date.ok()) {
    deps_.log.Print({"解析Last-Modified错误:", SafeForLog(last_modified), date.error().Text()});
    return;
  }
  deps_.log.Print({FormatMinute(date.value().civil), my_});
  deps_.log.Print({LocalMinute(date.value().unix_seconds), my_});
  const int64_t now = deps_.clock.NowNanos();
  const int64_t far_ahead = FloorSeconds(now) + kFarAheadSeconds;
  if (date.value().unix_seconds > far_ahead) {
    deps_.log.Line("Last-Modified " + last_modified +
                   " is more than a day ahead of this machine's clock; not taken");
    return;
  }
  last_modified_time_ = date.value().unix_seconds;
  BuildId build{last_modified, -1};
  if (const std::optional<std::string> length = answer.value().Header("Content-Length")) {
    int64_t value = 0;
    const char* end = length->data() + length->size();
    if (auto [ptr, ec] = std::from_chars(length->data(), end, value);
        ec == std::errc() && ptr == end && value >= 0) {
      build.length = value;
    }
  }
  // A new build on the server deserves a fresh try.
  if (failed_build_ && (failed_build_->last_modified != build.last_modified ||
                        failed_build_->length != build.length)) {
    failures_ = 0;
    failed_build_.reset();
  }
  server_ = std::move(build);

  Result<platform::FileInfo> info = platform::StatFile(my_);
  if (!info.ok()) {
    deps_.log.Print({"Err", my_, info.error().Text()});
    return;
  }
  deps_.log.Print({LocalMinute(FloorSeconds(info.value().mtime_nanos))});
  // An executable time far ahead of the clock is no build's real time; the
  // server's believable one replaces it.
  const bool exe_time_far_ahead = info.value().mtime_nanos > SecondsToNanos(far_ahead);
  if (ServerCopyIsNewer(last_modified_time_, info.value().mtime_nanos) || exe_time_far_ahead) {
    need_update_ = true;
  }
  // The delay is drawn for the first build found newer; a newer one found
  // while it runs takes its place without a delay of its own.
  if (need_update_ && !install_at_ && !IsRefused(*server_)) install_at_ = now + DrawSpreadNanos();
}

AutoUpdate::AttemptEnd AutoUpdate::Attempt() {
  Result<std::unique_ptr<platform::FileLock>> taken = platform::FileLock::TryTake(lockfile_);
  if (!taken.ok()) {
    deps_.log.Print({"Err", lockfile_, taken.error().Text()});
    return AttemptEnd::kFailed;
  }
  std::unique_ptr<platform::FileLock> lock = std::move(taken).value();
  if (lock == nullptr) {
    Result<std::string> note = platform::FileLock::ReadNote(lockfile_);
    if (note.ok() && note.value().rfind(kSwapNote, 0) == 0) {
      // Our executable is about to be replaced: end, so that the swap can
      // finish and the service manager starts the new build.
      deps_.log.Print({"swap pending in", dir_ + "; Exit to Update..."});
      deps_.exit_process(0);
      return AttemptEnd::kHandedOver;
    }
    deps_.log.Print({"another agent is installing in", dir_ + "; trying again later"});
    return AttemptEnd::kBusy;
  }
  const std::string pid = std::to_string(config_.pid);
  (void)lock->WriteNote(std::string(kDownloadNote) + " " + pid + "\n");

  std::array<uint8_t, 32> digest{};
  int64_t length = 0;
  if (!Download(&digest, &length)) {
    Discard();
    return AttemptEnd::kFailed;
  }

  UpdateVerifier verifier(deps_.transport, deps_.proxy, config_.bounds, *release_key_der_);
  if (Error err = verifier.Verify(url_, digest); !err.ok()) {
    std::string line = "verify err " + err.Text() + "; update refused, " + tmpfile_;
    Error removed = platform::RemoveFile(tmpfile_);
    line += removed.ok() ? " deleted" : " not deleted: " + removed.Text();
    deps_.log.Line(line);
    Refuse(length);
    return AttemptEnd::kRefused;
  }

  // A stop that came first owns the scratch file; one that comes later
  // leaves it to the script.
  if (!deps_.scratch.BeginHandOver()) return AttemptEnd::kFailed;
  if (Error err = WriteScript(); !err.ok()) {
    deps_.log.Print({"Err", batfile_, err.Text()});
    deps_.scratch.AbandonHandOver();
    Discard();
    Refuse(length);
    return AttemptEnd::kRefused;
  }
  deps_.log.Print({"update...", batfile_});
  if (Error err = lock->WriteNote(std::string(kSwapNote) + " " + pid + "\n"); !err.ok()) {
    deps_.log.Print({"Err", lockfile_, err.Text()});
    deps_.scratch.AbandonHandOver();
    Discard();
    Refuse(length);
    return AttemptEnd::kRefused;
  }
  if (Error err = WriteProbation(digest, length); !err.ok()) {
    deps_.log.Print({"Err", probation_file_, err.Text()});
    deps_.scratch.AbandonHandOver();
    Discard();
    return AttemptEnd::kFailed;
  }
  Result<int64_t> script_pid = deps_.start_script(batfile_, dir_, lock.get());
  if (!script_pid.ok()) {
    deps_.log.Print({"Err", batfile_, script_pid.error().Text()});
    (void)platform::RemoveFile(probation_file_);
    deps_.scratch.AbandonHandOver();
    Discard();
    Refuse(length);
    return AttemptEnd::kRefused;
  }
  deps_.log.Print({"Exit to Update..."});
  deps_.log.Print({"bat.Pid=", std::to_string(script_pid.value())});
  deps_.exit_process(0);
  return AttemptEnd::kHandedOver;
}

bool AutoUpdate::Download(std::array<uint8_t, 32>* digest, int64_t* length) {
  deps_.log.Print({"get...", url_shown_});
  DownloadSink sink(tmpfile_, config_.bounds.max_download_bytes, [this] {
    deps_.log.Print({"save...", tmpfile_});
  });
  platform::HttpResult answer =
      deps_.transport.Send(DownloadRequest(url_, config_.bounds, deps_.proxy, &sink));
  // No answer and nothing written: the attempt fails without a line.
  if (!answer.ok() && !sink.opened() && sink.open_error().ok()) return false;
  // A folder we may not write.
  if (Error opened = sink.Open(); !opened.ok()) {
    deps_.log.Print({"save err", opened.Text()});
    return false;
  }

  Error copy_error = sink.write_error();
  if (copy_error.ok()) copy_error = answer.ok() ? answer.value().body_error : answer.error();
  // A file that could not be closed may lack its last bytes, though the
  // digest covers them: that is a failed copy too.
  if (Error closed = sink.Close(); copy_error.ok()) copy_error = closed;
  if (!copy_error.ok()) {
    deps_.log.Print({"save err", copy_error.Text()});
    return false;
  }

  // The installed file carries the server's time, so the next check after
  // the swap finds nothing newer.
  platform::SetFileTimes(tmpfile_, deps_.clock.NowNanos(), SecondsToNanos(last_modified_time_));
  *digest = sink.Digest();
  *length = static_cast<int64_t>(sink.written());
  return true;
}

Error AutoUpdate::WriteScript() {
  const std::string name = BaseName(style_, my_);
  std::string script;
  if (style_ != PathStyle::kWindows) {
    script = RenderShellScript(name, config_.pid);
  } else if (config_.service_name.empty()) {
    script = RenderWindowsSwapScript(name, config_.pid);
  } else {
    script = RenderWindowsServiceSwapScript(name, config_.pid, config_.service_name);
  }
  Result<std::unique_ptr<platform::WritableFile>> file =
      platform::WritableFile::CreateOrTruncate(batfile_);
  if (!file.ok()) return file.error();
  if (Error err = file.value()->Write(script); !err.ok()) return err;
  return file.value()->Close();
}

Error AutoUpdate::WriteProbation(const std::array<uint8_t, 32>& digest, int64_t length) {
  Result<std::string> previous = FileSha256(my_);
  if (!previous.ok()) return previous.error();
  const BuildId server = server_.value_or(BuildId{});
  const ProbationState state{
      .build = {.sha256 = Sha256Hex(digest),
                .length = server.length >= 0 ? server.length : length,
                .last_modified = server.last_modified},
      .previous_sha256 = previous.value(),
      .previous = RunningBuildName(),
      .deadline_seconds = config_.probation_seconds > 0
                              ? FloorSeconds(deps_.clock.NowNanos()) + config_.probation_seconds
                              : kNoProbation,
      .starts = 0};
  return platform::ReplaceFileAtomically(probation_file_, RenderProbationState(state));
}

void AutoUpdate::Discard() {
  if (!platform::StatFile(tmpfile_).ok()) return;
  if (Error err = platform::RemoveFile(tmpfile_); !err.ok()) {
    deps_.log.Print({"Err", tmpfile_, err.Text()});
  }
}

void AutoUpdate::Refuse(int64_t length) {
  BuildId build = server_.value_or(BuildId{});
  // The length the checks see, when the server gives one.
  if (build.length < 0) build.length = length;
  deps_.log.Line("not fetching " + url_shown_ + " again until it changes (Last-Modified " +
                 build.last_modified + ", " + std::to_string(build.length) + " bytes)");
  refused_.push_back(std::move(build));
  if (refused_.size() > kMaxRefused) refused_.pop_front();
  // The next build found gets a delay of its own.
  install_at_.reset();
}

AutoUpdateConfig AutoUpdateConfigFor(std::string working_dir, std::string started_as,
                                     const UpdateSettings& settings) {
  AutoUpdateConfig config;
  config.working_dir = std::move(working_dir);
  config.started_as = std::move(started_as);
  config.update_host = settings.update_host;
  config.release_key = settings.release_key;
  config.spread_seconds = settings.spread_seconds;
  config.spread_note = settings.spread_note;
  config.probation_seconds = settings.probation_seconds;
  config.probation_note = settings.probation_note;
  return config;
}

void StartAutoUpdate(AutoUpdateDeps deps, AutoUpdateConfig config) {
  AutoUpdate(std::move(deps), std::move(config)).Run();
}

}  // namespace kiro::selfupdate
