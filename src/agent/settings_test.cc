#include "agent/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/flag_set.h"
#include "base/build_constants.h"
#include "base/text.h"

namespace kiro {
namespace {

// The settings a command line gives, the node code fixed.
Settings ParsedSettings(const std::vector<std::string>& args) {
  Settings settings;
  FlagSet flags("kiro");
  DefineFlags(flags, &settings, "web1");
  const FlagSet::ParseResult parsed = flags.Parse(args);
  EXPECT_EQ(parsed.outcome, FlagSet::Outcome::kOk) << parsed.message;
  return settings;
}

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

// A family's address comes from an echo ring or from an interface, never
// both; the flag that names an echo ring counts once given, whatever its
// value, since a default ring (KIRO_IPECHO_URL) may be built in.
TEST(Settings, AnInterfaceReplacesTheEchoRingOfItsFamily) {
  struct Case {
    std::vector<std::string> args;
    std::string conflict;
    std::string ring = {};
    std::string ring6 = {};
  };
  const std::string url = ParsedSettings({}).urls;
  const std::string url6 = ParsedSettings({}).urls6;
  const Case cases[] = {
      {{"-iface", "eth0"}, "", "iface:eth0", url6},
      {{"-iface6", "eth0"}, "", url, "iface:eth0"},
      {{"-iface", "eth0", "-iface6", "Wi-Fi 2"}, "", "iface:eth0", "iface:Wi-Fi 2"},
      {{"-iface", "eth0", "-url6", "http://e6/"}, "", "iface:eth0", "http://e6/"},
      {{"-iface6", "eth0", "-url", "http://e/"}, "", "http://e/", "iface:eth0"},
      {{"-url", "http://e/", "-iface", "eth0"}, "flags -url and -iface cannot be used together"},
      {{"-iface", "eth0", "-url="}, "flags -url and -iface cannot be used together"},
      {{"-url6", "", "-iface6", "eth0"}, "flags -url6 and -iface6 cannot be used together"},
      {{"-iface", ""}, "invalid value \"\" for flag -iface: no interface name"},
      {{"-iface6="}, "invalid value \"\" for flag -iface6: no interface name"},
      {{"-iface6", "a,b"},
       "invalid value \"a,b\" for flag -iface6: an interface name must not hold a comma"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Settings settings = ParsedSettings(c.args);
    EXPECT_EQ(FlagConflict(settings), c.conflict);
    if (!c.conflict.empty()) continue;
    EXPECT_EQ(AddressRing(settings), c.ring);
    EXPECT_EQ(AddressRing6(settings), c.ring6);
    EXPECT_EQ(DualStack(settings), !c.ring6.empty());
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

TEST(Settings, AWebhookIsAnHttpUrlAndItsTextIsNeverRepeated) {
  Settings settings;
  settings.nid = "web1";
  settings.webhook = "https://hooks.example.com/services/T0K3N";
  EXPECT_EQ(FlagConflict(settings), "");
  settings.webhook = "ftp://files.example.com/T0K3N";
  EXPECT_EQ(FlagConflict(settings),
            "invalid URL for flag -webhook: the URL must start with http:// or https://");
}

}  // namespace
}  // namespace kiro
