#include "records/backoff.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>

#include "platform/clock.h"

namespace kiro::records {

int64_t BackoffCeilingNanos(int failures) {
  int64_t seconds = kBackoffBaseSeconds;
  for (int i = 1; i < failures && seconds < kBackoffCapSeconds; ++i) seconds *= 2;
  return std::min(seconds, kBackoffCapSeconds) * platform::kNanosPerSecond;
}

int64_t BackoffPauseNanos(int failures, uint64_t random) {
  // The top 53 bits as a fraction in [0, 1): exact in a double.
  const double fraction = static_cast<double>(random >> 11) / 9007199254740992.0;
  return std::llround(fraction * static_cast<double>(BackoffCeilingNanos(failures)));
}

uint64_t RandomBits(platform::RandomSource& source) {
  std::array<uint8_t, 8> bytes{};
  if (source.Fill(std::span<uint8_t>(bytes))) return std::numeric_limits<uint64_t>::max();
  uint64_t bits = 0;
  for (const uint8_t b : bytes) bits = (bits << 8) | b;
  return bits;
}

}  // namespace kiro::records
