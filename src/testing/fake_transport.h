// A recording fake of the HTTP transport: keeps every request it is given and
// answers from a script. Thread-safe; the responder is called without the
// fake's lock held, so it may block or inspect the fake.
//
// Answers come, in this order of precedence, from: the send-failure flag, the
// queue of scripted answers (first in, first out), the responder function.
// With none of them, Send fails with "fake transport: no answer scripted".
//
// Like the real transport, a response body longer than the request's
// max_body_bytes is cut there and gets a body error, and a request with a sink
// has its body written to the sink instead of kept.
#ifndef KIRO_TESTING_FAKE_TRANSPORT_H_
#define KIRO_TESTING_FAKE_TRANSPORT_H_

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "platform/http_transport.h"

namespace kiro::testing {

class FakeTransport : public platform::HttpTransport {
 public:
  using Answer = platform::HttpResult;
  using Responder = std::function<Answer(const platform::HttpRequest&)>;

  // A response with the reason phrase usual for the status.
  static platform::HttpResponse Response(int status, std::string body = "",
                                         std::vector<platform::HttpHeader> headers = {});

  // A transport failure with this text, stopped at `phase` (by default before
  // any connection stood).
  static Answer Failure(std::string text,
                        platform::HttpPhase phase = platform::HttpPhase::kConnect);

  void Push(Answer answer) EXCLUDES(mu_);
  void PushResponse(int status, std::string body = "",
                    std::vector<platform::HttpHeader> headers = {});
  // Failure(text): no response arrives; the error has this text.
  void PushError(std::string text);
  // Answers whatever the queue does not.
  void set_responder(Responder responder) EXCLUDES(mu_);

  // Fault flags. While set, every Send fails with this text (the queue is left
  // as it is) / every response arrives without its body and with a body error
  // of this text. nullopt clears the flag.
  void set_send_failure(std::optional<std::string> text) EXCLUDES(mu_);
  void set_body_failure(std::optional<std::string> text) EXCLUDES(mu_);

  // Every request received, in order. The sink pointers are as given and may
  // no longer be valid.
  std::vector<platform::HttpRequest> requests() const EXCLUDES(mu_);
  size_t request_count() const EXCLUDES(mu_);

  Answer Send(const platform::HttpRequest& request) override EXCLUDES(mu_);

 private:
  mutable Mutex mu_;
  std::vector<platform::HttpRequest> requests_ GUARDED_BY(mu_);
  std::deque<Answer> queue_ GUARDED_BY(mu_);
  Responder responder_ GUARDED_BY(mu_);
  std::optional<std::string> send_failure_ GUARDED_BY(mu_);
  std::optional<std::string> body_failure_ GUARDED_BY(mu_);
};

// A transport that hands every request to `fake`, which must outlive it: one
// connection pool of a factory whose pools all share the one fake.
std::unique_ptr<platform::HttpTransport> BorrowTransport(FakeTransport& fake);

}  // namespace kiro::testing

#endif  // KIRO_TESTING_FAKE_TRANSPORT_H_
