// Facts about the process on Windows: host name, environment as UTF-8, and
// the local and UTC clocks agreeing with each other.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/system.h"

namespace kiro::platform {
namespace {

TEST(WinSystem, HostNameIsTheDnsName) {
  Result<std::string> host = HostName();
  ASSERT_TRUE(host.ok()) << host.error().Text();
  EXPECT_FALSE(host.value().empty());
  EXPECT_EQ(host.value().find('\0'), std::string::npos);
  EXPECT_EQ(host.value().find('.'), std::string::npos) << "the host name, not the full DNS name";
}

TEST(WinSystem, EnvironmentRoundTripsUtf8AndTellsEmptyFromUnset) {
  const char* name = "KIRO_WIN_TEST_VARIABLE";
  const std::string value = "\xe4\xb8\xad\xe6\x96\x87 " + std::string(300, 'v');
  SetEnv(name, value);
  EXPECT_EQ(GetEnv(name), value);
  SetEnv(name, "");
  EXPECT_EQ(GetEnv(name), "");
  UnsetEnv(name);
  EXPECT_EQ(GetEnv(name), std::nullopt);
}

TEST(WinSystem, ArgumentsComeFromTheWideCommandLine) {
  char arg0[] = "ignored";
  char* argv[] = {arg0, nullptr};
  const std::vector<std::string> args = Arguments(1, argv);
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0], "ignored");
  EXPECT_NE(args[0].find("kiro_tests"), std::string::npos) << args[0];
}

TEST(WinClock, LocalTimeIsUtcShiftedByItsOffset) {
  for (const int64_t t :
       {int64_t{0}, int64_t{1'136'214'245}, int64_t{1'720'000'000}, int64_t{4'102'444'800}}) {
    const CivilTime local = LocalTime(t);
    const CivilTime shifted = UtcTime(t + local.utc_offset_seconds);
    EXPECT_EQ(local.year, shifted.year) << t;
    EXPECT_EQ(local.month, shifted.month) << t;
    EXPECT_EQ(local.day, shifted.day) << t;
    EXPECT_EQ(local.hour, shifted.hour) << t;
    EXPECT_EQ(local.minute, shifted.minute) << t;
    EXPECT_EQ(local.second, shifted.second) << t;
    EXPECT_FALSE(local.zone.empty()) << t;
  }
  const CivilTime utc = UtcTime(1'136'214'245);
  EXPECT_EQ(utc.zone, "UTC");
  EXPECT_EQ(utc.year, 2006);
  EXPECT_EQ(utc.hour, 15);
}

}  // namespace
}  // namespace kiro::platform
