// The line that tells the operator what to do about a refusal only they can
// mend (records/service_answer.h), and when to log it: the error lines come
// with every failed call, the hint at most once an hour per cause.
#ifndef KIRO_RECORDS_OPERATOR_HINT_H_
#define KIRO_RECORDS_OPERATOR_HINT_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/logger.h"
#include "platform/clock.h"
#include "records/service_answer.h"

namespace kiro::records {

// The shortest time between two hints of one cause.
inline constexpr int64_t kHintIntervalNanos = 3600 * platform::kNanosPerSecond;

// One plain line saying what to do about `cause`; `zone` is named in the
// line of kZone. For example:
//   Zone: example.com is not in the account of this access key; use a key
//   pair of the account that holds it, or build kiro for a zone of this
//   account (KIRO_DOMAIN)
// (on one line).
std::string OperatorHintLine(OperatorCause cause, std::string_view zone);

// Whether a hint last given at `last_nanos` (nullopt: never) is due at
// `now_nanos`: when never given, once kHintIntervalNanos have passed, or
// when the clock has been set back past it.
bool HintDue(std::optional<int64_t> last_nanos, int64_t now_nanos);

class OperatorHints;

// Logs the hint for `err` when it is a refusal only the operator can mend and
// its hint is due by `hints` (none: never). Gives whether `err` is such a
// refusal.
bool TellOperator(OperatorHints* hints, Logger& log, const Error& err, std::string_view zone);

// Remembers when each cause's hint was last given. Thread-safe and lock-free:
// the synchroniser and the updaters share one.
class OperatorHints {
 public:
  // `clock` must outlive this object.
  explicit OperatorHints(platform::Clock& clock) : clock_(clock) {}

  // True when the hint of `cause` is due now; it then counts as given. When
  // tasks ask at the same moment, one of them is told.
  bool Due(OperatorCause cause);

 private:
  static constexpr int64_t kNever = INT64_MIN;

  platform::Clock& clock_;
  // Indexed by OperatorCause: when its hint was last given, or kNever.
  std::array<std::atomic<int64_t>, 3> last_{kNever, kNever, kNever};
};

}  // namespace kiro::records

#endif  // KIRO_RECORDS_OPERATOR_HINT_H_
