#include <utility>

#include "base/text.h"
#include "platform/http_transport.h"

namespace kiro::platform {

HttpResult::HttpResult(HttpFailure failure, const HttpRequest& request)
    : failure_(std::move(failure)), error_(FailureError(failure_, request)) {}

std::optional<std::string> HttpResponse::Header(std::string_view name) const {
  for (const HttpHeader& h : headers) {
    if (EqualsIgnoreAsciiCase(h.name, name)) return h.value;
  }
  return std::nullopt;
}

}  // namespace kiro::platform
