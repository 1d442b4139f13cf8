#include "platform/http_head.h"

#include <string>

namespace kiro::platform {
namespace {

// Without the blanks and tabs around it.
std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

void HeadReader::Line(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    StatusLine(line);
  } else if (!in_head_) {
    // Trailers after a chunked body: not part of the response head.
  } else if (line.empty()) {
    in_head_ = false;
    done_ = true;
  } else if (line.front() == ' ' || line.front() == '\t') {
    if (!response_->headers.empty()) {
      std::string& v = response_->headers.back().value;
      v += (v.empty() ? "" : " ") + std::string(TrimOws(line));
    }
  } else {
    const size_t colon = line.find(':');
    const std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    response_->headers.push_back({std::string(line.substr(0, colon)), std::string(TrimOws(value))});
  }
}

// "HTTP/1.1 200 OK": the protocol up to the first blank, the status's leading
// digits, the reason after the second blank.
void HeadReader::StatusLine(std::string_view line) {
  HttpResponse& r = *response_;
  r.headers.clear();
  r.reason.clear();
  r.status = 0;
  const size_t sp = line.find(' ');
  r.protocol = std::string(line.substr(0, sp));
  const std::string_view rest = sp == std::string_view::npos ? "" : line.substr(sp + 1);
  const size_t sp2 = rest.find(' ');
  for (const char c : rest.substr(0, sp2)) {
    if (c < '0' || c > '9') break;
    r.status = r.status * 10 + (c - '0');
  }
  if (sp2 != std::string_view::npos) r.reason = std::string(rest.substr(sp2 + 1));
  in_head_ = true;
  done_ = false;
}

}  // namespace kiro::platform
