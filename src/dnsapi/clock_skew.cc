#include "dnsapi/clock_skew.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "base/civil_days.h"

namespace kiro::dnsapi {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The value of `count` digits at `pos`, or -1.
int64_t Digits(std::string_view s, size_t pos, size_t count) {
  int64_t v = 0;
  for (size_t i = pos; i < pos + count; ++i) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

std::string Describe(int64_t offset) {
  return std::to_string(std::llabs(offset)) + " s " + (offset > 0 ? "behind" : "ahead of");
}

// The step after a confirmed measurement: the correction follows it.
SkewStep Confirmed(SkewState next, int64_t measured) {
  const int64_t distance = std::llabs(measured);
  if (!next.corrected) {
    if (distance <= kSkewLimitSeconds) return {next, std::nullopt};
    next.corrected = true;
    next.offset_seconds = measured;
    next.logged_seconds = measured;
  } else if (distance <= kSkewRightSeconds) {
    next.corrected = false;
    next.offset_seconds = 0;
    next.logged_seconds = 0;
    return {next, "Clock: the local clock is right again (" + std::to_string(distance) +
                      " s from the DNS service's); API requests carry the local time again"};
  } else {
    next.offset_seconds = measured;
    if (std::llabs(measured - next.logged_seconds) <= kSkewLimitSeconds)
      return {next, std::nullopt};
    next.logged_seconds = measured;
  }
  return {next, "Clock: the local clock is " + Describe(measured) +
                    " the DNS service's; API requests carry the service's time until it is right "
                    "again"};
}

// The step after a measurement not confirmed: the correction stays; a line
// when the measurement puts the clock off, away from the correction in force
// and from the last such line.
SkewStep Unconfirmed(SkewState next, int64_t measured) {
  const int64_t applied = next.corrected ? next.offset_seconds : 0;
  if (std::llabs(measured) <= kSkewLimitSeconds ||
      std::llabs(measured - applied) <= kSkewLimitSeconds ||
      std::llabs(measured - next.noted_seconds) <= kSkewLimitSeconds) {
    return {next, std::nullopt};
  }
  next.noted_seconds = measured;
  return {next, "Clock: one response's Date puts the local clock " + Describe(measured) +
                    " the DNS service's; not applied until responses agree or a time stamp is "
                    "refused"};
}

}  // namespace

std::optional<int64_t> ParseImfFixdate(std::string_view s) {
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  if (s.size() != 29 || s.substr(3, 2) != ", " || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
      s[19] != ':' || s[22] != ':' || s.substr(25) != " GMT") {
    return std::nullopt;
  }
  int64_t month = 0;
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (s.substr(8, 3) == kMonths[i]) month = static_cast<int64_t>(i) + 1;
  }
  const int64_t day = Digits(s, 5, 2);
  const int64_t year = Digits(s, 12, 4);
  const int64_t hour = Digits(s, 17, 2);
  const int64_t minute = Digits(s, 20, 2);
  const int64_t second = Digits(s, 23, 2);
  if (month == 0 || year < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 60 || day < 1 || day > DaysInMonth(month, year)) {
    return std::nullopt;
  }
  return DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

SkewStep NextSkew(const SkewState& state, int64_t measured, bool stamp_refused) {
  SkewState next = state;
  const bool agrees =
      state.agreeing > 0 && std::llabs(measured - state.latest_seconds) <= kSkewAgreeSeconds;
  next.agreeing = agrees ? std::min(state.agreeing + 1, kSkewConfirmingResponses) : 1;
  next.latest_seconds = measured;
  if (stamp_refused || next.agreeing >= kSkewConfirmingResponses) return Confirmed(next, measured);
  return Unconfirmed(next, measured);
}

int64_t ClockSkew::CorrectionSeconds() const {
  const MutexLock lock(mu_);
  return state_.corrected ? state_.offset_seconds : 0;
}

void ClockSkew::Observe(const std::optional<std::string>& date, int64_t local_nanos,
                        bool stamp_refused) {
  if (!date) return;
  const std::optional<int64_t> service = ParseImfFixdate(*date);
  if (!service) return;
  int64_t local = local_nanos / platform::kNanosPerSecond;
  if (local_nanos < 0 && local_nanos % platform::kNanosPerSecond != 0) --local;
  const int64_t measured = *service - local;
  std::optional<std::string> line;
  {
    const MutexLock lock(mu_);
    SkewStep step = NextSkew(state_, measured, stamp_refused);
    state_ = step.next;
    line = std::move(step.line);
  }
  if (line) log_.Line(*line);
  if (measured_) measured_(measured);
}

}  // namespace kiro::dnsapi
