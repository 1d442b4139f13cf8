#include "dnsapi/api_runtime.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "agent/build_constants.h"

namespace kiro::dnsapi {
namespace {

platform::EnvLookup EnvOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ApiRuntimeSettings, BuildConstantsUnlessOverridden) {
  ApiRuntimeSettings plain = ReadApiRuntimeSettings(EnvOf({}));
  EXPECT_FALSE(plain.trace_on);
  EXPECT_EQ(plain.api_endpoint, build::kApiEndpoint);
  EXPECT_EQ(plain.location_host, build::kLocationEndpoint);

  ApiRuntimeSettings empty = ReadApiRuntimeSettings(
      EnvOf({{"KIRO_API_ENDPOINT", ""}, {"KIRO_LOCATION_ENDPOINT", ""}, {"DEBUG", ""}}));
  EXPECT_EQ(empty.api_endpoint, build::kApiEndpoint);
  EXPECT_EQ(empty.location_host, build::kLocationEndpoint);

  ApiRuntimeSettings set = ReadApiRuntimeSettings(EnvOf({{"KIRO_API_ENDPOINT", "localhost:8443"},
                                                         {"KIRO_LOCATION_ENDPOINT", "[::1]:9443"},
                                                         {"DEBUG", "net,sdk"}}));
  EXPECT_TRUE(set.trace_on);
  EXPECT_EQ(set.api_endpoint, "localhost:8443");
  EXPECT_EQ(set.location_host, "[::1]:9443");
}

}  // namespace
}  // namespace kiro::dnsapi
