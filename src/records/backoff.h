// Pauses after failed API calls: full jitter over an exponential back-off.
//
// After the n-th failure in a row the pause is drawn uniformly from zero to
// min(kBackoffCapSeconds, kBackoffBaseSeconds * 2^(n-1)): about 1 s after a
// first failure, 5 minutes at most. The jitter spreads the retries of a fleet
// that failed together (a throttled account, an outage) instead of sending
// them back at the same moment; the doubling makes an agent in trouble slow
// down instead of speeding up.
#ifndef KIRO_RECORDS_BACKOFF_H_
#define KIRO_RECORDS_BACKOFF_H_

#include <cstdint>

#include "platform/crypto.h"

namespace kiro::records {

inline constexpr int64_t kBackoffBaseSeconds = 1;
inline constexpr int64_t kBackoffCapSeconds = 300;
// Failures in a row from which the ceiling is the cap: where a refusal that
// only the operator can mend puts the back-off at once.
inline constexpr int kBackoffFailuresAtCap = 10;

// The longest pause after the `failures`-th failure in a row (1, 2, ...).
int64_t BackoffCeilingNanos(int failures);

// The pause after the `failures`-th failure in a row, from 64 random bits:
// uniform over [0, BackoffCeilingNanos(failures)]; all bits zero give no
// pause, all bits one the ceiling.
int64_t BackoffPauseNanos(int failures, uint64_t random);

// 64 bits from `source`; all ones (the longest pause) when it fails.
uint64_t RandomBits(platform::RandomSource& source);

}  // namespace kiro::records

#endif  // KIRO_RECORDS_BACKOFF_H_
