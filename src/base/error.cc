#include "base/error.h"

#include <utility>

#include "base/key_id_mask.h"
#include "base/text.h"

namespace kiro {

Error Error::Plain(std::string text) {
  Error e;
  e.kind_ = Kind::kPlain;
  e.message_ = std::move(text);
  return e;
}

Error Error::Plain(std::string text, Error cause) {
  Error e = Plain(std::move(text));
  if (!cause.ok()) e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error Error::ApiClient(std::string code, std::string message) {
  return ApiClient(std::move(code), std::move(message), Error());
}

Error Error::ApiClient(std::string code, std::string message, Error cause) {
  Error e;
  e.kind_ = Kind::kApiClient;
  e.code_ = std::move(code);
  e.message_ = std::move(message);
  if (!cause.ok()) e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error Error::ApiServer(ServerFields fields) {
  Error e;
  e.kind_ = Kind::kApiServer;
  e.server_ = std::move(fields);
  return e;
}

std::string Error::Text() const {
  switch (kind_) {
    case Kind::kNone:
      return "";
    case Kind::kPlain:
      return cause_ ? message_ + ": " + cause_->Text() : message_;
    case Kind::kApiClient: {
      std::string text =
          "[" + (code_.empty() ? std::string("SDK.ClientError") : code_) + "] " + message_;
      if (cause_) text += "\ncaused by:\n" + cause_->Text();
      return text;
    }
    case Kind::kApiServer: {
      // The fields come from the service's answer: each stays on its line,
      // and an access key ID in them (the service echoes the string to sign
      // of a request whose signature it refused) shows masked.
      const auto field = [](const std::string& text) { return SafeForLog(MaskAccessKeyIds(text)); };
      return "SDK.ServerError\nErrorCode: " + field(server_.code) +
             "\nRecommend: " + field(server_.recommend) +
             "\nRequestId: " + field(server_.request_id) + "\nMessage: " + field(server_.message);
    }
  }
  return "";
}

}  // namespace kiro
