#include "agent/check_update.h"

#include <array>
#include <memory>
#include <string_view>
#include <utility>

#include "base/build_constants.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "selfupdate/last_modified.h"
#include "selfupdate/update_verifier.h"

namespace kiro {
namespace {

// A time further ahead of this machine's clock is not believed.
constexpr int64_t kFarAheadSeconds = 86400;

// Takes a download into memory only as its SHA-256, refusing it past
// `max_bytes` as the self-updater's file does.
class DigestSink : public platform::BodySink {
 public:
  explicit DigestSink(size_t max_bytes)
      : max_bytes_(max_bytes), hash_(platform::Sha256::Create()) {}

  Error Write(std::string_view chunk) override {
    if (chunk.size() > max_bytes_ - written_) {
      error_ =
          Error::Plain("download of more than " + std::to_string(max_bytes_) + " bytes refused");
      return error_;
    }
    hash_->Update(chunk);
    written_ += chunk.size();
    return Error();
  }

  const Error& error() const { return error_; }
  size_t written() const { return written_; }
  std::array<uint8_t, 32> Digest() { return hash_->Final(); }

 private:
  const size_t max_bytes_;
  size_t written_ = 0;
  std::unique_ptr<platform::Sha256> hash_;
  Error error_;
};

int64_t FloorSeconds(int64_t nanos) {
  int64_t seconds = nanos / platform::kNanosPerSecond;
  if (nanos % platform::kNanosPerSecond < 0) --seconds;
  return seconds;
}

UpdateFinding Ended(UpdateFinding finding, UpdateFinding::State state, std::string detail = {}) {
  finding.state = state;
  finding.detail = std::move(detail);
  return finding;
}

}  // namespace

UpdateFinding AskUpdateServer(const UpdateQuestion& question, platform::HttpTransport& transport,
                              const platform::WebProxyRules& proxy, int64_t now_nanos) {
  using State = UpdateFinding::State;
  UpdateFinding finding;
  finding.url = selfupdate::UpdateUrl(question.update_host, build::kProgramName, question.system,
                                      question.arch);
  const Result<std::string> key = selfupdate::DecodeReleaseKey(question.release_key);
  if (!key.ok()) finding.key_error = key.error();

  const platform::HttpResult head =
      transport.Send(selfupdate::HeadRequest(finding.url, question.bounds, proxy));
  if (!head.ok()) return Ended(finding, State::kFailed, head.error().Text());
  if (head.value().status != 200) {
    return Ended(finding, State::kFailed, "status " + std::to_string(head.value().status));
  }
  finding.last_modified = head.value().Header("Last-Modified").value_or("");
  const Result<selfupdate::HttpDate> date = selfupdate::ParseHttpDate(finding.last_modified);
  if (!date.ok()) return Ended(finding, State::kFailed, "Last-Modified: " + date.error().Text());
  const int64_t far_ahead = FloorSeconds(now_nanos) + kFarAheadSeconds;
  if (date.value().unix_seconds > far_ahead) {
    return Ended(finding, State::kFailed,
                 "Last-Modified " + finding.last_modified +
                     " is more than a day ahead of this machine's clock; not taken");
  }
  if (!question.exe_mtime_nanos.ok()) {
    return Ended(finding, State::kFailed, "executable: " + question.exe_mtime_nanos.error().Text());
  }
  // An executable time far ahead of the clock is no build's real time.
  const int64_t mtime = question.exe_mtime_nanos.value();
  if (!selfupdate::ServerCopyIsNewer(date.value().unix_seconds, mtime) &&
      FloorSeconds(mtime) <= far_ahead) {
    return Ended(finding, State::kNotNewer);
  }
  if (!key.ok()) return Ended(finding, State::kNoKey);

  DigestSink sink(question.bounds.max_download_bytes);
  const platform::HttpResult got =
      transport.Send(selfupdate::DownloadRequest(finding.url, question.bounds, proxy, &sink));
  Error failed = sink.error();
  if (failed.ok()) failed = got.ok() ? got.value().body_error : got.error();
  if (failed.ok() && got.value().status != 200) {
    failed = Error::Plain("status " + std::to_string(got.value().status));
  }
  if (!failed.ok()) return Ended(finding, State::kFetchFailed, failed.Text());
  finding.length = static_cast<int64_t>(sink.written());

  selfupdate::UpdateVerifier verifier(transport, proxy, question.bounds, key.value());
  if (Error err = verifier.Verify(finding.url, sink.Digest()); !err.ok()) {
    return Ended(finding, State::kRefused, err.Text());
  }
  return Ended(finding, State::kVerified);
}

}  // namespace kiro
