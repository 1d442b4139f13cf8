#include "agent/flag_set.h"

#include <gtest/gtest.h>

#include "agent/settings.h"

namespace kiro {
namespace {

struct Parsed {
  FlagSet::ParseResult result;
  Settings settings;
};

Parsed ParseArgs(const std::vector<std::string>& args, const std::string& host = "Node-7") {
  Parsed p;
  FlagSet flags("kiro");
  DefineFlags(flags, &p.settings, host);
  p.result = flags.Parse(args);
  return p;
}

TEST(FlagSet, AcceptedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string nid;
    std::string urls;
    bool version;
    int32_t delay;
    bool update;
    std::string urls6 = ParseArgs({}).settings.urls6;
  };
  const std::string url = ParseArgs({}).settings.urls;
  const Case cases[] = {
      {{}, "Node-7", url, false, 60, false},
      {{"-nid", "Web1,DB2"}, "Web1,DB2", url, false, 60, false},
      {{"--nid=a,b"}, "a,b", url, false, 60, false},
      {{"-nid", ""}, "", url, false, 60, false},
      {{"-nid", "-v"}, "-v", url, false, 60, false},  // a value may start with a dash
      {{"-url", "http://x/,http://y/"}, "Node-7", "http://x/,http://y/", false, 60, false},
      {{"-v"}, "Node-7", url, true, 60, false},
      {{"--v"}, "Node-7", url, true, 60, false},
      {{"-v=false", "-u=T"}, "Node-7", url, false, 60, true},
      {{"-v=1"}, "Node-7", url, true, 60, false},
      {{"-v", "false"}, "Node-7", url, true, 60, false},  // "false" is no flag: parsing stops
      {{"-s", "0x3c"}, "Node-7", url, false, 60, false},
      {{"-s=0X3C"}, "Node-7", url, false, 60, false},
      {{"-s", "-5"}, "Node-7", url, false, -5, false},
      {{"-s", "+7"}, "Node-7", url, false, 7, false},
      {{"-s", "010"}, "Node-7", url, false, 8, false},
      {{"-s", "0"}, "Node-7", url, false, 0, false},
      {{"-s", "2147483647"}, "Node-7", url, false, 2147483647, false},
      {{"-s", "-2147483648"}, "Node-7", url, false, -2147483647 - 1, false},
      {{"-s", "1_000"}, "Node-7", url, false, 1000, false},
      {{"extra", "-v"}, "Node-7", url, false, 60, false},
      {{"--", "-v"}, "Node-7", url, false, 60, false},
      {{"-", "-v"}, "Node-7", url, false, 60, false},
      {{"-u", "-s", "1", "-nid", "x"}, "x", url, false, 1, true},
      {{"-s", "5", "-s", "6"}, "Node-7", url, false, 6, false},
      {{"-url6", "http://[::1]/,https://x/"},
       "Node-7",
       url,
       false,
       60,
       false,
       "http://[::1]/,https://x/"},
      {{"--url6="}, "Node-7", url, false, 60, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Parsed p = ParseArgs(c.args);
    ASSERT_EQ(p.result.outcome, FlagSet::Outcome::kOk) << p.result.message;
    EXPECT_EQ(p.settings.nid, c.nid);
    EXPECT_EQ(p.settings.urls, c.urls);
    EXPECT_EQ(p.settings.version, c.version);
    EXPECT_EQ(p.settings.delay_secs, c.delay);
    EXPECT_EQ(p.settings.autoUpdate, c.update);
    EXPECT_EQ(p.settings.urls6, c.urls6);
  }
}

TEST(FlagSet, RestAfterStop) {
  EXPECT_EQ(ParseArgs({"-v", "extra", "-u"}).result.rest,
            (std::vector<std::string>{"extra", "-u"}));
  EXPECT_EQ(ParseArgs({"--", "-u"}).result.rest, (std::vector<std::string>{"-u"}));
}

TEST(FlagSet, RefusedCommandLines) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const Case cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--undefined=3"}, "flag provided but not defined: -undefined"},
      {{"-nid"}, "flag needs an argument: -nid"},
      {{"-s"}, "flag needs an argument: -s"},
      {{"-s", "3000000000"}, "invalid value \"3000000000\" for flag -s: value out of range"},
      {{"-s", "2147483648"}, "invalid value \"2147483648\" for flag -s: value out of range"},
      {{"-s", "-2147483649"}, "invalid value \"-2147483649\" for flag -s: value out of range"},
      {{"-s", "abc"}, "invalid value \"abc\" for flag -s: parse error"},
      {{"-s", ""}, "invalid value \"\" for flag -s: parse error"},
      {{"-s", "08"}, "invalid value \"08\" for flag -s: parse error"},
      {{"-s", "0x"}, "invalid value \"0x\" for flag -s: parse error"},
      {{"-s", "1__0"}, "invalid value \"1__0\" for flag -s: parse error"},
      {{"-s", " 5"}, "invalid value \" 5\" for flag -s: parse error"},
      {{"-v=yes"}, "invalid boolean value \"yes\" for -v: parse error"},
      {{"-u="}, "invalid boolean value \"\" for -u: parse error"},
      {{"---v"}, "bad flag syntax: ---v"},
      {{"-=v"}, "bad flag syntax: -=v"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const Parsed p = ParseArgs(c.args);
    ASSERT_EQ(p.result.outcome, FlagSet::Outcome::kError);
    EXPECT_EQ(p.result.message.substr(0, p.result.message.find('\n')), c.first_line);
    EXPECT_NE(p.result.message.find("\nUsage of kiro:\n"), std::string::npos);
  }
}

TEST(FlagSet, HelpPrintsUsageOnly) {
  for (const char* arg : {"-h", "-help", "--help", "--h"}) {
    const Parsed p = ParseArgs({arg, "-x"});
    EXPECT_EQ(p.result.outcome, FlagSet::Outcome::kHelp) << arg;
    EXPECT_EQ(p.result.message.rfind("Usage of kiro:\n", 0), 0u) << arg;
  }
}

TEST(FlagSet, UsageListsFlagsSortedWithDefaults) {
  FlagSet flags("./kiro");
  Settings s;
  DefineFlags(flags, &s, "node-7");
  const std::string url = s.urls;
  const std::string url6_default = s.urls6.empty() ? "" : " (default " + QuoteText(s.urls6) + ")";
  EXPECT_EQ(
      flags.Usage(),
      "Usage of ./kiro:\n"
      "  -check\n"
      "    \t只读检查：不做任何修改，打印计划和问题后退出（0：可以运行，1：运行会失败）\n"
      "  -hook string\n"
      "    \t每个事件（记录创建、更新、失败、恢复等）运行的程序，事件字段在KIRO_*环境变量中\n"
      "  -iface string\n"
      "    \t从此网络接口取IPv4地址（代替-url）\n"
      "  -iface6 string\n"
      "    \t从此网络接口取稳定的IPv6地址（代替-url6，不用临时地址），维护AAAA记录\n"
      "  -nid string\n"
      "    \t以,分隔的节点代码列表，<nid>.example.com指向此节点互联网IP (default \"node-7\")\n"
      "  -once\n"
      "    \t只运行一轮：更新节点记录后退出（0：全部指向当前IP，1：未完成）\n"
      "  -s int\n"
      "    \tIP刷新周期/秒 (default 60)\n"
      "  -service string\n"
      "    \tWindows服务（须为第一个参数）：install [参数...] 注册为服务，uninstall 删除服务\n"
      "  -status string\n"
      "    \t每次探测和API调用后重写的Prometheus状态文件（node_exporter textfile格式）\n"
      "  -u\t是否启动自动更新\n"
      "  -url string\n"
      "    \t获取客户端公网ip的url (default \"" +
          url +
          "\")\n"
          "  -url6 string\n"
          "    \t获取客户端公网IPv6的url，为空则不维护AAAA记录" +
          url6_default +
          "\n"
          "  -v\t显示版本号\n"
          "  -webhook string\n"
          "    \t每个事件以JSON POST到的http或https URL\n");
}

TEST(FlagSet, UsageOmitsEmptyHostDefault) {
  FlagSet flags("kiro");
  Settings s;
  DefineFlags(flags, &s, "");
  EXPECT_NE(flags.Usage().find("互联网IP\n  -once"), std::string::npos);
}

TEST(FlagSet, QuoteText) {
  EXPECT_EQ(QuoteText("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(QuoteText("tab\there\n"), "\"tab\\there\\n\"");
  EXPECT_EQ(QuoteText("节点"), "\"节点\"");
  EXPECT_EQ(QuoteText("\x01\x7f"), "\"\\x01\\x7f\"");
  EXPECT_EQ(QuoteText("\xff"), "\"\\xff\"");
  EXPECT_EQ(QuoteText("\u00a0"), "\"\\u00a0\"");
}

}  // namespace
}  // namespace kiro
