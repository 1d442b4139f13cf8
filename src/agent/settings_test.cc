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

TEST(Settings, NodeCodesMustNameARecordOfTheZone) {
  const std::string label63(63, 'a');
  // 253 characters with ".example.com".
  const std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(49, 'b');
  struct Case {
    std::string nid;
    bool taken;
    std::string named;  // the code a refusal names
  };
  const Case cases[] = {
      {"web1", true, ""},
      {"web1, web2 ,a_b,x-1.y,WEB", true, ""},
      {label63, true, ""},
      {longest, true, ""},
      {"*", false, "*"},
      {"web1,@", false, "@"},
      {"", false, ""},
      {" , ", false, ""},
      {"web1,", false, ""},
      {"a..b", false, "a..b"},
      {".a", false, ".a"},
      {label63 + "a", false, label63 + "a"},
      {longest + "b", false, longest + "b"},
      {"\xc3\xbcn\xc3\xaf", false, "\xc3\xbcn\xc3\xaf"},
      {"a b", false, "a b"},
      {"a/b", false, "a/b"},
  };
  for (const Case& c : cases) {
    const std::string fault = NodeCodeFault(c.nid, "example.com");
    if (c.taken) {
      EXPECT_EQ(fault, "") << c.nid;
    } else {
      EXPECT_EQ(fault.rfind("invalid node code \"" + c.named + "\" in -nid: ", 0), 0u)
          << c.nid << " -> " << fault;
    }
  }
}

TEST(Settings, OnlyTheVersionIsShownWhateverTheNodeCodes) {
  Settings settings;
  settings.nid = "*";
  EXPECT_NE(FlagConflict(settings), "");
  settings.version = true;
  EXPECT_EQ(FlagConflict(settings), "");
}

TEST(Settings, ACheckIsARoundOfItsOwnAndMayAskTheUpdateServer) {
  Settings settings;
  settings.nid = "web1";
  settings.check = true;
  EXPECT_EQ(FlagConflict(settings), "");
  settings.autoUpdate = true;
  EXPECT_EQ(FlagConflict(settings), "");
  settings.autoUpdate = false;
  settings.once = true;
  EXPECT_EQ(FlagConflict(settings), "flags -check and -once cannot be used together");
}

}  // namespace
}  // namespace kiro
