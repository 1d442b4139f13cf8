#include "agent/settings.h"

#include <gtest/gtest.h>

#include <regex>

#include "agent/build_constants.h"

namespace kiro {
namespace {

TEST(Settings, BannerHasSixFieldsAndALineEnd) {
  const std::string banner = Banner();
  EXPECT_EQ(banner, std::string("kiro ") + build::kAppVer + " " + build::kBuildTime + " " +
                        build::kSystemName + " " + build::kArchName + " " + build::kDomain + "\n");
  EXPECT_TRUE(std::regex_match(banner, std::regex(R"(kiro \d+\.\d+\.\d+ \d{10} \S+ \S+ \S*\n)")))
      << banner;
}

}  // namespace
}  // namespace kiro
