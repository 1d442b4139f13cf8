#include "platform/http_deadlines.h"

#include <algorithm>

#include "platform/http_transport.h"

namespace kiro::platform {
namespace {

bool Reached(const std::optional<SteadyTime>& deadline, SteadyTime now) {
  return deadline && now >= *deadline;
}

}  // namespace

HttpDeadlines::HttpDeadlines(const HttpRequest& request, SteadyTime start)
    : connect_ms_(request.connect_timeout_ms), age_ms_(request.max_connection_age_ms) {
  if (request.timeout_ms > 0) overall_ = start + std::chrono::milliseconds(request.timeout_ms);
}

void HttpDeadlines::ConnectionOpened(SteadyTime at) {
  if (age_ms_ > 0) age_ = at + std::chrono::milliseconds(age_ms_);
}

void HttpDeadlines::Dialing(std::optional<SteadyTime> since) {
  dial_.reset();
  if (since && connect_ms_ > 0) dial_ = *since + std::chrono::milliseconds(connect_ms_);
}

HttpDeadline HttpDeadlines::Passed(SteadyTime now) const {
  if (Reached(age_, now)) return HttpDeadline::kConnectionAge;
  if (Reached(overall_, now)) return HttpDeadline::kOverall;
  if (Reached(dial_, now)) return HttpDeadline::kConnect;
  return HttpDeadline::kNone;
}

int64_t HttpDeadlines::LeftMs(SteadyTime now, int64_t fallback) const {
  std::optional<SteadyTime> nearest;
  for (const std::optional<SteadyTime>& d : {overall_, age_, dial_}) {
    if (d && (!nearest || *d < *nearest)) nearest = d;
  }
  if (!nearest) return fallback;
  const int64_t left =
      std::chrono::duration_cast<std::chrono::milliseconds>(*nearest - now).count();
  return std::max<int64_t>(left, 1);
}

}  // namespace kiro::platform
