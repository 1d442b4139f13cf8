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
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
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

  void Push(Answer answer);
  void PushResponse(int status, std::string body = "",
                    std::vector<platform::HttpHeader> headers = {});
  // Failure(text): no response arrives; the error has this text.
  void PushError(std::string text);
  // Answers whatever the queue does not.
  void set_responder(Responder responder);

  // Fault flags. While set, every Send fails with this text (the queue is left
  // as it is) / every response arrives without its body and with a body error
  // of this text. nullopt clears the flag.
  void set_send_failure(std::optional<std::string> text);
  void set_body_failure(std::optional<std::string> text);

  // Every request received, in order. The sink pointers are as given and may
  // no longer be valid.
  std::vector<platform::HttpRequest> requests() const;
  size_t request_count() const;

  Answer Send(const platform::HttpRequest& request) override;

 private:
  mutable std::mutex mu_;
  std::vector<platform::HttpRequest> requests_;  // guarded by mu_
  std::deque<Answer> queue_;                     // guarded by mu_
  Responder responder_;                          // guarded by mu_
  std::optional<std::string> send_failure_;      // guarded by mu_
  std::optional<std::string> body_failure_;      // guarded by mu_
};

// A transport that hands every request to `fake`, which must outlive it: one
// connection pool of a factory whose pools all share the one fake.
std::unique_ptr<platform::HttpTransport> BorrowTransport(FakeTransport& fake);

}  // namespace kiro::testing

#endif  // KIRO_TESTING_FAKE_TRANSPORT_H_
