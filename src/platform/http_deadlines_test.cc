#include "platform/http_deadlines.h"

#include <gtest/gtest.h>

#include "platform/http_transport.h"

namespace kiro::platform {
namespace {

using std::chrono::milliseconds;

const SteadyTime kStart = SteadyTime() + std::chrono::hours(1);

HttpRequest Limits(int64_t overall, int64_t connect, int64_t age) {
  HttpRequest r;
  r.timeout_ms = overall;
  r.connect_timeout_ms = connect;
  r.max_connection_age_ms = age;
  return r;
}

TEST(HttpDeadlines, NoneSetNonePasses) {
  HttpDeadlines d(Limits(0, 0, 0), kStart);
  d.Dialing(kStart);
  d.ConnectionOpened(kStart);
  EXPECT_EQ(d.Passed(kStart + std::chrono::hours(100)), HttpDeadline::kNone);
  EXPECT_EQ(d.LeftMs(kStart, 30'000), 30'000);
}

TEST(HttpDeadlines, EachCountsFromItsOwnStart) {
  HttpDeadlines d(Limits(10'000, 2'000, 3'000), kStart);
  EXPECT_EQ(d.LeftMs(kStart, 0), 10'000);

  d.Dialing(kStart + milliseconds(500));
  EXPECT_EQ(d.LeftMs(kStart, 0), 2'500);
  EXPECT_EQ(d.Passed(kStart + milliseconds(2'499)), HttpDeadline::kNone);
  EXPECT_EQ(d.Passed(kStart + milliseconds(2'500)), HttpDeadline::kConnect);

  // The connection stands: the connect time-out no longer counts, its age does.
  d.Dialing(std::nullopt);
  d.ConnectionOpened(kStart + milliseconds(1'000));
  EXPECT_EQ(d.Passed(kStart + milliseconds(3'999)), HttpDeadline::kNone);
  EXPECT_EQ(d.Passed(kStart + milliseconds(4'000)), HttpDeadline::kConnectionAge);
  EXPECT_EQ(d.LeftMs(kStart + milliseconds(1'000), 0), 3'000);
  // Past every deadline the wait is still at least 1 ms.
  EXPECT_EQ(d.LeftMs(kStart + milliseconds(20'000), 0), 1);
}

TEST(HttpDeadlines, TheConnectionsAgeComesBeforeTheOverallLimit) {
  HttpDeadlines d(Limits(1'000, 0, 1'000), kStart);
  d.ConnectionOpened(kStart);
  EXPECT_EQ(d.Passed(kStart + milliseconds(1'000)), HttpDeadline::kConnectionAge);

  HttpDeadlines later(Limits(1'000, 0, 1'000), kStart);
  later.ConnectionOpened(kStart + milliseconds(500));
  EXPECT_EQ(later.Passed(kStart + milliseconds(1'000)), HttpDeadline::kOverall);
  EXPECT_EQ(later.Passed(kStart + milliseconds(1'500)), HttpDeadline::kConnectionAge);
}

}  // namespace
}  // namespace kiro::platform
