#include "dnsapi/api_runtime.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "base/build_constants.h"
#include "base/environment.h"

namespace kiro::dnsapi {
namespace {

TEST(ApiRuntimeSettings, BuildConstantsUnlessOverridden) {
  ApiRuntimeSettings plain = ReadApiRuntimeSettings(Environment());
  EXPECT_FALSE(plain.trace_on);
  EXPECT_EQ(plain.api_endpoint, build::kApiEndpoint);
  EXPECT_EQ(plain.location_host, build::kLocationEndpoint);

  ApiRuntimeSettings empty = ReadApiRuntimeSettings(
      Environment({{"KIRO_API_ENDPOINT", ""}, {"KIRO_LOCATION_ENDPOINT", ""}, {"DEBUG", ""}}));
  EXPECT_EQ(empty.api_endpoint, build::kApiEndpoint);
  EXPECT_EQ(empty.location_host, build::kLocationEndpoint);

  ApiRuntimeSettings set =
      ReadApiRuntimeSettings(Environment({{"KIRO_API_ENDPOINT", "localhost:8443"},
                                          {"KIRO_LOCATION_ENDPOINT", "[::1]:9443"},
                                          {"DEBUG", "net,sdk"}}));
  EXPECT_TRUE(set.trace_on);
  EXPECT_EQ(set.api_endpoint, "localhost:8443");
  EXPECT_EQ(set.location_host, "[::1]:9443");
}

}  // namespace
}  // namespace kiro::dnsapi
