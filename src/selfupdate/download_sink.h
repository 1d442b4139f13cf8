// Where the update download goes: streamed into the scratch file and hashed
// on the way, so the file is never held in memory and the digest covers
// exactly the bytes written.
#ifndef KIRO_SELFUPDATE_DOWNLOAD_SINK_H_
#define KIRO_SELFUPDATE_DOWNLOAD_SINK_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "platform/http_transport.h"

namespace kiro::selfupdate {

class DownloadSink : public platform::BodySink {
 public:
  // The file at `path` is created (or emptied) only when the first piece of
  // body arrives, or by Open for an empty body, so a request that gets no
  // answer leaves it alone. `on_open` runs once, right after it was created.
  // A body longer than `max_bytes` is refused at the first piece that goes
  // past it, before that piece is written.
  DownloadSink(std::string path, size_t max_bytes, std::function<void()> on_open);

  // Creates the file if that has not happened yet. Fails when it can't be.
  Error Open();
  bool opened() const { return file_ != nullptr; }
  // Set when the file could not be created (nothing was written then).
  const Error& open_error() const { return open_error_; }
  // Set when writing a piece failed or the body went past the cap; the
  // transfer stopped there.
  const Error& write_error() const { return write_error_; }

  Error Write(std::string_view chunk) override;

  // Closes the file; an error means its content may not be complete.
  Error Close();

  size_t written() const { return written_; }

  // SHA-256 of every byte written so far. Call once, after the transfer.
  std::array<uint8_t, 32> Digest();

 private:
  std::string path_;
  size_t max_bytes_;
  size_t written_ = 0;
  std::function<void()> on_open_;
  std::unique_ptr<platform::WritableFile> file_;
  std::unique_ptr<platform::Sha256> hash_;
  Error open_error_;
  Error write_error_;
};

}  // namespace kiro::selfupdate

#endif  // KIRO_SELFUPDATE_DOWNLOAD_SINK_H_
