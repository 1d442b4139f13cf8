// The one error type of the program. A default-constructed Error means "no
// error". Failures are values: every fallible function returns an Error
// beside its result and nothing is thrown.
//
// Three kinds exist, and each produces its own text, because the texts are
// what users read in the log:
//   - plain: a text (OS, library, HTTP layer, parser failures), optionally
//     with a cause;
//   - API client error: "[code] message", "\ncaused by:\n" and the cause's
//     text when there is a cause; an empty code shows as "SDK.ClientError";
//   - API server error: the service's error answer, five fixed lines; the
//     service's fields in them made fit for the log (SafeForLog in text.h),
//     access key IDs in them masked (MaskAccessKeyIds in key_id_mask.h).
//     The fields themselves keep the service's text.
#ifndef KIRO_BASE_ERROR_H_
#define KIRO_BASE_ERROR_H_

#include <memory>
#include <string>

namespace kiro {

class Error {
 public:
  enum class Kind { kNone, kPlain, kApiClient, kApiServer };

  // Fields of an API server error (the service's answer).
  struct ServerFields {
    int status = 0;
    std::string request_id;
    std::string code;
    std::string recommend;
    std::string message;
  };

  Error() = default;

  static Error Plain(std::string text);
  static Error Plain(std::string text, Error cause);
  static Error ApiClient(std::string code, std::string message);
  static Error ApiClient(std::string code, std::string message, Error cause);
  static Error ApiServer(ServerFields fields);

  bool ok() const { return kind_ == Kind::kNone; }
  explicit operator bool() const { return !ok(); }
  Kind kind() const { return kind_; }

  // The text users read. Empty for "no error".
  std::string Text() const;

  // API client error code as stored (may be empty), and message.
  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  // The cause, or nullptr.
  const Error* cause() const { return cause_.get(); }

  // Only meaningful for kApiServer.
  const ServerFields& server() const { return server_; }
  ServerFields& mutable_server() { return server_; }

 private:
  Kind kind_ = Kind::kNone;
  std::string code_;
  std::string message_;
  std::shared_ptr<const Error> cause_;
  ServerFields server_;
};

}  // namespace kiro

#endif  // KIRO_BASE_ERROR_H_
