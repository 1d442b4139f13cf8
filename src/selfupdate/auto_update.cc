#include "selfupdate/auto_update.h"

#include <limits>
#include <thread>
#include <utility>

#include "base/text.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/system.h"
#include "selfupdate/download_sink.h"
#include "selfupdate/last_modified.h"
#include "selfupdate/swap_script.h"

namespace kiro::selfupdate {
namespace {

constexpr int64_t kWatchPauseSeconds = 60;
constexpr int64_t kRetryPauseSeconds = 30;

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
      url_(UpdateUrl(config_.update_host, build::kProgramName, config_.system, config_.arch)) {}

void AutoUpdate::Run() {
  Start();
  while (Step()) {
  }
}

bool AutoUpdate::Step() {
  switch (Pass()) {
    case PassEnd::kExited:
      return false;
    case PassEnd::kRetry:
      deps_.sleeper.Sleep(kRetryPauseSeconds * platform::kNanosPerSecond);
      return true;
    case PassEnd::kWatch:
      break;
  }
  deps_.sleeper.Sleep(kWatchPauseSeconds * platform::kNanosPerSecond);
  return true;
}

void AutoUpdate::Start() {
  dir_ = config_.working_dir;
  const std::string name = ExeName(style_, config_.started_as);
  deps_.out.Write(dir_ + " " + name + "\n");
  my_ = name;
  if (!IsAbsPath(style_, name)) {
    my_ = JoinPath(style_, dir_, name);
    deps_.out.Write(dir_ + " " + my_ + "\n");
    my_ = CleanPath(style_, my_);
    deps_.out.Write(dir_ + " " + my_ + "\n");
  }
  tmpfile_ = JoinPath(style_, dir_, "down.tmp");
  batfile_ = JoinPath(style_, dir_,
                      style_ == PathStyle::kWindows ? "kiroagt-update.bat" : "kiroagt-update.sh");

  Result<std::string> key = DecodeReleaseKey(config_.release_key);
  if (key.ok()) {
    release_key_der_ = std::move(key).value();
  } else {
    deps_.log.Print({"auto update:", key.error().Text() +
                                         "; updates cannot be verified and will not be installed"});
  }
}

AutoUpdate::PassEnd AutoUpdate::Pass() {
  Check();
  // Without a key nothing could pass verification, so nothing is downloaded.
  if (!need_update_ || !release_key_der_) return PassEnd::kWatch;
  return Attempt() ? PassEnd::kExited : PassEnd::kRetry;
}

void AutoUpdate::Check() {
  deps_.log.Print({"check...", url_});
  Result<platform::HttpResponse> answer =
      deps_.transport.Send(HeadRequest(url_, config_.bounds, deps_.env));
  if (!answer.ok() || answer.value().status != 200) return;

  const std::string last_modified = answer.value().Header("Last-Modified").value_or("");
  Result<HttpDate> date = ParseHttpDate(last_modified);
  if (!date.ok()) {
    deps_.log.Print({"解析Last-Modified错误:", SafeForLog(last_modified), date.error().Text()});
    return;
  }
  deps_.log.Print({FormatMinute(date.value().civil), my_});
  last_modified_time_ = date.value().unix_seconds;
  deps_.log.Print({LocalMinute(last_modified_time_), my_});

  Result<platform::FileInfo> info = platform::StatFile(my_);
  if (!info.ok()) {
    deps_.log.Print({"Err", my_, info.error().Text()});
    return;
  }
  deps_.log.Print({LocalMinute(FloorSeconds(info.value().mtime_nanos))});
  if (ServerCopyIsNewer(last_modified_time_, info.value().mtime_nanos)) need_update_ = true;
}

bool AutoUpdate::Attempt() {
  std::array<uint8_t, 32> digest{};
  if (!Download(&digest)) return false;

  UpdateVerifier verifier(deps_.transport, deps_.env, config_.bounds, *release_key_der_);
  if (Error err = verifier.Verify(url_, digest); !err.ok()) {
    std::string line = "verify err " + err.Text() + "; update refused, " + tmpfile_;
    Error removed = platform::RemoveFile(tmpfile_);
    line += removed.ok() ? " deleted" : " not deleted: " + removed.Text();
    deps_.log.Line(line);
    return false;
  }

  if (!WriteScript()) return false;
  deps_.log.Print({"update...", batfile_});
  Result<int64_t> pid = deps_.start_script(batfile_, dir_);
  if (!pid.ok()) {
    deps_.log.Print({"Err", batfile_, pid.error().Text()});
    return false;
  }
  deps_.log.Print({"Exit to Update..."});
  deps_.log.Print({"bat.Pid=", std::to_string(pid.value())});
  deps_.exit_process(0);
  return true;
}

bool AutoUpdate::Download(std::array<uint8_t, 32>* digest) {
  deps_.log.Print({"get...", url_});
  DownloadSink sink(tmpfile_, [this] { deps_.log.Print({"save...", tmpfile_}); });
  Result<platform::HttpResponse> answer =
      deps_.transport.Send(DownloadRequest(url_, config_.bounds, deps_.env, &sink));
  // No answer and nothing written: the attempt fails without a line.
  if (!answer.ok() && !sink.opened()) return false;
  if (!sink.open_error().ok() || !sink.Open().ok()) return false;

  Error copy_error = sink.write_error();
  if (copy_error.ok()) copy_error = answer.ok() ? answer.value().body_error : answer.error();
  // A file that could not be closed may lack its last bytes, though the
  // digest covers them: that is a failed copy too.
  if (Error closed = sink.Close(); copy_error.ok()) copy_error = closed;
  if (!copy_error.ok()) deps_.log.Print({"save err", copy_error.Text()});

  // The installed file carries the server's time, so the next check after
  // the swap finds nothing newer.
  platform::SetFileTimes(tmpfile_, deps_.clock.NowNanos(), SecondsToNanos(last_modified_time_));
  if (!copy_error.ok()) return false;
  *digest = sink.Digest();
  return true;
}

bool AutoUpdate::WriteScript() {
  const std::string name = BaseName(style_, my_);
  const std::string script = style_ == PathStyle::kWindows
                                 ? RenderBatchScript(name)
                                 : RenderShellScript(name, config_.swap_wait_seconds);
  Result<std::unique_ptr<platform::WritableFile>> file =
      platform::WritableFile::CreateOrTruncate(batfile_);
  if (!file.ok()) return false;
  if (!file.value()->Write(script).ok()) return false;
  return file.value()->Close().ok();
}

AutoUpdateConfig AutoUpdateConfigFor(std::string working_dir, std::string started_as,
                                     const platform::EnvLookup& env) {
  AutoUpdateConfig config;
  config.working_dir = std::move(working_dir);
  config.started_as = std::move(started_as);
  std::optional<std::string> host = env("KIRO_UPDATE_HOST");
  config.update_host = host && !host->empty() ? *std::move(host) : build::kUpdateHost;
  config.release_key = build::kUpdatePubKey;
  return config;
}

void StartAutoUpdate(const std::string& started_as,
                     std::unique_ptr<platform::HttpTransport> transport, platform::Clock& clock,
                     platform::Sleeper& sleeper, Logger& log) {
  Result<std::string> dir = platform::WorkingDirectory();
  if (!dir.ok()) {
    log.Print({"auto update not started:", dir.error().Text()});
    return;
  }
  AutoUpdateConfig config =
      AutoUpdateConfigFor(std::move(dir).value(), started_as, platform::ProcessEnv());
  std::thread([transport = std::move(transport), config = std::move(config), &clock, &sleeper,
               &log]() mutable {
    AutoUpdate task(AutoUpdateDeps{.transport = *transport,
                                   .clock = clock,
                                   .sleeper = sleeper,
                                   .log = log,
                                   .out = platform::StandardOutput()},
                    std::move(config));
    task.Run();
  }).detach();
}

}  // namespace kiro::selfupdate
