#include "agent/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"

#include "base/build_constants.h"

namespace kiro {
namespace {

TEST(Settings, BannerHasSixFieldsAndALineEnd) {
  const std::string banner = Banner();
  EXPECT_EQ(banner, std::string("kiro ") + build::kAppVer + " " + build::kBuildTime + " " +
                        build::kSystemName + " " + build::kArchName + " " + build::kDomain + "\n");
  ASSERT_EQ(banner.back(), '\n');
  const std::vector<std::string> fields = Split(banner.substr(0, banner.size() - 1), ' ');
  ASSERT_EQ(fields.size(), 6u) << banner;
  EXPECT_EQ(fields[0], "kiro");
  EXPECT_EQ(Split(fields[1], '.').size(), 3u) << fields[1];
  EXPECT_EQ(fields[2].size(), 10u) << fields[2];
  EXPECT_EQ(fields[2].find_first_not_of("0123456789"), std::string::npos) << fields[2];
}

}  // namespace
}  // namespace kiro
