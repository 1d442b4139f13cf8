#include "testing/fake_transport.h"

#include <utility>

namespace kiro::testing {

namespace {

std::string ReasonFor(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "";
  }
}

}  // namespace

platform::HttpResponse FakeTransport::Response(int status, std::string body,
                                               std::vector<platform::HttpHeader> headers) {
  platform::HttpResponse response;
  response.status = status;
  response.protocol = "HTTP/1.1";
  response.reason = ReasonFor(status);
  response.headers = std::move(headers);
  response.body = std::move(body);
  return response;
}

FakeTransport::Answer FakeTransport::Failure(std::string text, platform::HttpPhase phase) {
  platform::HttpFailure failure;
  failure.phase = phase;
  failure.cause = text;
  return {std::move(failure), Error::Plain(std::move(text))};
}

void FakeTransport::Push(Answer answer) {
  const MutexLock lock(mu_);
  queue_.push_back(std::move(answer));
}

void FakeTransport::PushResponse(int status, std::string body,
                                 std::vector<platform::HttpHeader> headers) {
  Push(Response(status, std::move(body), std::move(headers)));
}

void FakeTransport::PushError(std::string text) { Push(Failure(std::move(text))); }

void FakeTransport::set_responder(Responder responder) {
  const MutexLock lock(mu_);
  responder_ = std::move(responder);
}

void FakeTransport::set_send_failure(std::optional<std::string> text) {
  const MutexLock lock(mu_);
  send_failure_ = std::move(text);
}

void FakeTransport::set_body_failure(std::optional<std::string> text) {
  const MutexLock lock(mu_);
  body_failure_ = std::move(text);
}

std::vector<platform::HttpRequest> FakeTransport::requests() const {
  const MutexLock lock(mu_);
  return requests_;
}

size_t FakeTransport::request_count() const {
  const MutexLock lock(mu_);
  return requests_.size();
}

FakeTransport::Answer FakeTransport::Send(const platform::HttpRequest& request) {
  std::optional<Answer> answer;
  Responder responder;
  std::optional<std::string> body_failure;
  {
    const MutexLock lock(mu_);
    requests_.push_back(request);
    if (send_failure_) return Failure(*send_failure_);
    if (!queue_.empty()) {
      answer.emplace(std::move(queue_.front()));
      queue_.pop_front();
    } else {
      responder = responder_;
    }
    body_failure = body_failure_;
  }
  if (!answer) {
    if (!responder) return Failure("fake transport: no answer scripted");
    answer.emplace(responder(request));
  }
  if (!answer->ok()) return std::move(*answer);

  platform::HttpResponse response = std::move(*answer).value();
  if (body_failure) {
    response.body.clear();
    response.body_error = Error::Plain(*body_failure);
  }
  if (request.max_body_bytes > 0 && response.body.size() > request.max_body_bytes) {
    response.body.resize(request.max_body_bytes);
    if (response.body_error.ok()) {
      response.body_error = Error::Plain("fake transport: body longer than " +
                                         std::to_string(request.max_body_bytes) + " bytes");
    }
  }
  if (request.sink != nullptr) {
    if (!response.body.empty()) {
      Error refused = request.sink->Write(response.body);
      if (!refused.ok() && response.body_error.ok()) response.body_error = std::move(refused);
    }
    response.body.clear();
  }
  return response;
}

std::unique_ptr<platform::HttpTransport> BorrowTransport(FakeTransport& fake) {
  class Borrowed : public platform::HttpTransport {
   public:
    explicit Borrowed(FakeTransport& fake) : fake_(fake) {}
    platform::HttpResult Send(const platform::HttpRequest& request) override {
      return fake_.Send(request);
    }

   private:
    FakeTransport& fake_;
  };
  return std::make_unique<Borrowed>(fake);
}

}  // namespace kiro::testing
