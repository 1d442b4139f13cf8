// `ClockSkew`: how far the local clock is from the DNS service's, and the
// correction API requests are stamped with.
//
// The service refuses a request whose time stamp lies more than 15 minutes
// from its own clock (InvalidTimeStamp.Expired), which on a machine with a
// wrong clock would fail every call for ever. Every API response carries the
// service's time in its Date header; the exchange hands each one to
// `Observe`. When a response shows the local clock more than
// kSkewLimitSeconds away, one log line gives the offset in seconds and its
// direction, and from then on requests are stamped with the local time plus
// that offset, measured again from every response. Once a response shows the
// local clock within kSkewRightSeconds of the service's, the correction is
// dropped and one line says so. The gap between the two bounds keeps a clock
// near the limit from flapping.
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

struct SkewState {
  bool corrected = false;
  int64_t offset_seconds = 0;  // service time minus local time, applied while corrected
  int64_t logged_seconds = 0;  // the offset the last log line named
};

struct SkewStep {
  SkewState next;
  std::optional<std::string> line;  // what to log, if anything
};

// The state after a response that measured `measured_seconds` (service time
// minus local time). Logs on entering the corrected state, when the offset
// moves more than kSkewLimitSeconds from the one last logged, and on leaving.
SkewStep NextSkew(const SkewState& state, int64_t measured_seconds);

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
  // local clock read `local_nanos`. A missing or unreadable header changes
  // nothing.
  void Observe(const std::optional<std::string>& date, int64_t local_nanos) EXCLUDES(mu_);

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
