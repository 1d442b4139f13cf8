// The deadlines of one HTTP request, as every transport keeps them: the
// overall time limit counted from the start of the exchange, the connect
// time-out counted from the moment a connection is begun, and the age limit
// counted from the moment the connection in use was opened. Every decision is
// a function of the `now` it is given.
#ifndef KIRO_PLATFORM_HTTP_DEADLINES_H_
#define KIRO_PLATFORM_HTTP_DEADLINES_H_

#include <chrono>
#include <cstdint>
#include <optional>

#include "platform/http_failure.h"

namespace kiro::platform {

struct HttpRequest;

using SteadyTime = std::chrono::steady_clock::time_point;

class HttpDeadlines {
 public:
  HttpDeadlines(const HttpRequest& request, SteadyTime start);

  // The connection in use was opened at `at`; none of the request's age
  // limit when it sets none.
  void ConnectionOpened(SteadyTime at);
  // A connection is being made since `since`; nullopt once it stands.
  void Dialing(std::optional<SteadyTime> since);

  // The deadline passed at `now`: the connection's age before the overall
  // limit before the connect time-out; kNone while none has.
  HttpDeadline Passed(SteadyTime now) const;

  // Milliseconds from `now` to the nearest deadline, at least 1 (a wait of
  // 0 would mean "no limit" to some libraries); `fallback` when none is set.
  int64_t LeftMs(SteadyTime now, int64_t fallback) const;

 private:
  int64_t connect_ms_;
  int64_t age_ms_;
  std::optional<SteadyTime> overall_;
  std::optional<SteadyTime> age_;
  std::optional<SteadyTime> dial_;
};

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_HTTP_DEADLINES_H_
