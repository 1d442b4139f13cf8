#include "selfupdate/download_sink.h"

#include <string>
#include <utility>

namespace kiro::selfupdate {

DownloadSink::DownloadSink(std::string path, size_t max_bytes, std::function<void()> on_open)
    : path_(std::move(path)),
      max_bytes_(max_bytes),
      on_open_(std::move(on_open)),
      hash_(platform::Sha256::Create()) {}

Error DownloadSink::Open() {
  if (file_ != nullptr) return Error();
  if (!open_error_.ok()) return open_error_;
  Result<std::unique_ptr<platform::WritableFile>> file =
      platform::WritableFile::CreateOrTruncate(path_);
  if (!file.ok()) {
    open_error_ = file.error();
    return open_error_;
  }
  file_ = std::move(file).value();
  if (on_open_) on_open_();
  return Error();
}

Error DownloadSink::Write(std::string_view chunk) {
  if (Error err = Open(); !err.ok()) return err;
  if (!write_error_.ok()) return write_error_;
  if (chunk.size() > max_bytes_ - written_) {
    write_error_ =
        Error::Plain("download of more than " + std::to_string(max_bytes_) + " bytes refused");
    return write_error_;
  }
  write_error_ = file_->Write(chunk);
  if (!write_error_.ok()) return write_error_;
  written_ += chunk.size();
  hash_->Update(chunk);
  return Error();
}

Error DownloadSink::Close() {
  if (file_ == nullptr) return Error();
  return file_->Close();
}

std::array<uint8_t, 32> DownloadSink::Digest() { return hash_->Final(); }

}  // namespace kiro::selfupdate
