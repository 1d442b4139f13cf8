// `ClockSkew`: how far the local clock is from the DNS service's, and the
// correction API requests are stamped with.
//
// The service refuses a request whose time stamp lies more than 15 minutes
// from its own clock (InvalidTimeStamp.Expired), which on a machine with a
// wrong clock would fail every call for ever. Every API response carries the
// service's time in its Date header; the exchange hands each one to
// `Observe`, which measures the offset (service time minus local time).
//
// One Date header is not believed on its own: a proxy or a node of the
// service with a wrong clock would otherwise move the correction, and every
// request after it would be refused. A measurement is confirmed when the
// response refused the request's time stamp (the service itself says the
// local clock is off, and the request is stamped again at once), or when it
// is the kSkewConfirmingResponses-th in a row of measurements each within
// kSkewAgreeSeconds of the one before. Only confirmed measurements move the
// correction: when one shows the local clock more than kSkewLimitSeconds
// away, one log line gives the offset in seconds and its direction, and from
// then on requests are stamped with the local time plus that offset, which
// each later confirmed measurement replaces. Once a confirmed measurement
// shows the local clock within kSkewRightSeconds of the service's, the
// correction is dropped and one line says so. The gap between the two
// bounds keeps a clock near the limit from flapping.
//
// A measurement not confirmed is still reported (to the `measured`
// callback, and by a log line when it puts the local clock more than
// kSkewLimitSeconds off and away from the correction in force), but
// changes no time stamp.
//
// One per process, shared by every client; thread-safe.
#ifndef KIRO_DNSAPI_CLOCK_SKEW_H_
#define KIRO_DNSAPI_CLOCK_SKEW_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/logger.h"
#include "base/mutex.h"
#include "platform/clock.h"

namespace kiro::dnsapi {

inline constexpr int64_t kSkewLimitSeconds = 120;
inline constexpr int64_t kSkewRightSeconds = 60;
inline constexpr int kSkewConfirmingResponses = 3;
inline constexpr int64_t kSkewAgreeSeconds = 5;

struct SkewState {
  bool corrected = false;
  int64_t offset_seconds = 0;  // service time minus local time, applied while corrected
  int64_t logged_seconds = 0;  // the offset the last line on the correction named
  int64_t latest_seconds = 0;  // the latest measurement
  int agreeing = 0;  // measurements in a row that agree, the latest included (counted up to
                     // kSkewConfirmingResponses)
  int64_t noted_seconds = 0;  // the offset the last line on an unconfirmed one named
};

struct SkewStep {
  SkewState next;
  std::optional<std::string> line;  // what to log, if anything
};

// The state after a response that measured `measured_seconds` (service time
// minus local time); `stamp_refused`: the response refused the request's time
// stamp as expired. A confirmed measurement logs on entering the corrected
// state, when the offset moves more than kSkewLimitSeconds from the one last
// logged, and on leaving; one not confirmed logs as the header says.
SkewStep NextSkew(const SkewState& state, int64_t measured_seconds, bool stamp_refused);

// The instant of an HTTP date in the form servers send
// ("Sun, 06 Nov 1994 08:49:37 GMT"), in Unix seconds; nothing for any other text.
std::optional<int64_t> ParseImfFixdate(std::string_view text);

class ClockSkew {
 public:
  // `log` is not owned and must outlive this object. `measured`, when given,
  // is told every offset measured (service time minus local time, in
  // seconds), outside the lock.
  explicit ClockSkew(Logger& log, std::function<void(int64_t)> measured = {})
      : log_(log), measured_(std::move(measured)) {}

  // Seconds to add to the local clock when stamping a request.
  int64_t CorrectionSeconds() const EXCLUDES(mu_);

  // Measures the offset from a response's Date header, received when the
  // local clock read `local_nanos`; `stamp_refused`: the response refused the
  // request's time stamp as expired (InvalidTimeStamp.Expired). A missing or
  // unreadable header changes nothing.
  void Observe(const std::optional<std::string>& date, int64_t local_nanos, bool stamp_refused)
      EXCLUDES(mu_);

 private:
  Logger& log_;
  const std::function<void(int64_t)> measured_;
  mutable Mutex mu_;
  SkewState state_ GUARDED_BY(mu_);
};

// The local clock moved by a fixed number of seconds: what a request is
// stamped with.
class ShiftedClock : public platform::Clock {
 public:
  ShiftedClock(platform::Clock& base, int64_t shift_seconds) : base_(base), shift_(shift_seconds) {}
  int64_t NowNanos() override { return base_.NowNanos() + shift_ * platform::kNanosPerSecond; }

 private:
  platform::Clock& base_;
  const int64_t shift_;
};

}  // namespace kiro::dnsapi

#endif  // KIRO_DNSAPI_CLOCK_SKEW_H_
