// The head of an HTTP response, read line by line as it arrives: one reader
// for every transport, so the status line and the header lines are taken
// apart the same way everywhere.
#ifndef KIRO_PLATFORM_HTTP_HEAD_H_
#define KIRO_PLATFORM_HTTP_HEAD_H_

#include <string_view>

#include "platform/http_transport.h"

namespace kiro::platform {

// Fills a response's protocol, status, reason and headers. A status line
// starts the response afresh (interim and followed redirect responses come
// before the final one); the empty line ends its head; lines after that (the
// trailers of a chunked body) are not part of the head. A line that starts
// with a blank or a tab continues the header before it.
class HeadReader {
 public:
  explicit HeadReader(HttpResponse* response) : response_(response) {}

  // One line, with or without its line end.
  void Line(std::string_view line);

  // The latest response's head is complete.
  bool done() const { return done_; }

 private:
  void StatusLine(std::string_view line);

  HttpResponse* response_;
  bool in_head_ = false;  // between a status line and the empty line after it
  bool done_ = false;
};

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_HTTP_HEAD_H_
