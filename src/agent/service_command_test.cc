#include "agent/service_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/flag_set.h"
#include "agent/settings.h"

namespace kiro {
namespace {

using Action = ServiceCommand::Action;

// The command line parsed as main parses it, then read for -service.
Result<ServiceCommand> Parse(const std::vector<std::string>& args, bool windows = true) {
  Settings settings;
  FlagSet flags("kiro");
  DefineFlags(flags, &settings, "host");
  const FlagSet::ParseResult parsed = flags.Parse(args);
  EXPECT_EQ(parsed.outcome, FlagSet::Outcome::kOk) << parsed.message;
  return ParseServiceCommand(args, settings, windows);
}

TEST(ServiceCommand, TakesTheWordAndTheFlagsAfterIt) {
  const struct {
    std::vector<std::string> args;
    Action action;
    std::vector<std::string> flags;
  } cases[] = {
      {{}, Action::kNone, {}},
      {{"-nid", "web1"}, Action::kNone, {}},
      {{"-service", "install"}, Action::kInstall, {}},
      {{"-service", "install", "-nid", "web1,db1", "-s=30", "-u"},
       Action::kInstall,
       {"-nid", "web1,db1", "-s=30", "-u"}},
      {{"--service=install", "--nid", "a b"}, Action::kInstall, {"--nid", "a b"}},
      {{"-service=uninstall"}, Action::kUninstall, {}},
      {{"--service", "uninstall"}, Action::kUninstall, {}},
      {{"-service", "run", "-nid", "web1"}, Action::kRun, {"-nid", "web1"}},
      {{"-service", "install", "-iface", "Ethernet", "-iface6", "Wi-Fi 2"},
       Action::kInstall,
       {"-iface", "Ethernet", "-iface6", "Wi-Fi 2"}},
      // What the agent would ignore after its flags goes along unchanged.
      {{"-service", "install", "-nid", "x", "extra", "-v"},
       Action::kInstall,
       {"-nid", "x", "extra", "-v"}},
  };
  for (const auto& c : cases) {
    const Result<ServiceCommand> command = Parse(c.args);
    ASSERT_TRUE(command.ok()) << command.error().Text();
    EXPECT_EQ(command.value().action, c.action) << ::testing::PrintToString(c.args);
    EXPECT_EQ(command.value().flags, c.flags) << ::testing::PrintToString(c.args);
  }
}

TEST(ServiceCommand, RefusesWhatIsNoServiceCommandLine) {
  const struct {
    std::vector<std::string> args;
    const char* why;
  } cases[] = {
      {{"-service", "start"}, "unknown word \"start\""},
      {{"-nid", "web1", "-service", "install"}, "must come first"},
      {{"-service", "uninstall", "-nid", "web1"}, "uninstall takes no flags"},
      {{"-service", "install", "-v"}, "-v"},
      {{"-service", "install", "-once"}, "-once"},
      {{"-service", "run", "-once=true"}, "-once"},
      {{"-service", "install", "-check"}, "-check"},
      {{"-service", "run", "-check=true", "-nid", "web1"}, "-check"},
      {{"-service", "install", "-url", "http://user:pw@echo.example/ip"}, "user name or password"},
      {{"-service", "install", "-url", "http://a.example/ip, https://me@b.example/ip"},
       "user name or password"},
      {{"-service", "install", "-url6", "user:pw@echo6.example"}, "user name or password"},
  };
  for (const auto& c : cases) {
    const Result<ServiceCommand> command = Parse(c.args);
    ASSERT_FALSE(command.ok()) << ::testing::PrintToString(c.args);
    EXPECT_EQ(command.error().Text().rfind("-service: ", 0), 0u) << command.error().Text();
    EXPECT_NE(command.error().Text().find(c.why), std::string::npos) << command.error().Text();
  }
  // An "@" in the path or query of an echo URL is no credential.
  EXPECT_TRUE(Parse({"-service", "install", "-url", "http://a.example/ip?who=me@x"}).ok());
}

TEST(ServiceCommand, OffWindowsEveryServiceWordIsRefused) {
  for (const char* word : {"install", "uninstall", "run"}) {
    const Result<ServiceCommand> command = Parse({"-service", word}, /*windows=*/false);
    ASSERT_FALSE(command.ok()) << word;
    EXPECT_NE(command.error().Text().find("systemd"), std::string::npos);
  }
  EXPECT_TRUE(Parse({"-nid", "web1"}, /*windows=*/false).ok());
}

// The service manager splits its command line as CommandLineToArgvW does:
// a split by those rules must give back every argument exactly.
std::vector<std::string> SplitLikeWindows(const std::string& line) {
  std::vector<std::string> args;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    std::string arg;
    bool quoted = false;
    for (; i < line.size(); ++i) {
      if (!quoted && (line[i] == ' ' || line[i] == '\t')) break;
      size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg.push_back('"');
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg.push_back('"');
          ++i;
        } else {
          quoted = !quoted;
        }
      } else {
        arg.append(backslashes, '\\');
        if (i < line.size()) {
          if (!quoted && (line[i] == ' ' || line[i] == '\t')) break;
          arg.push_back(line[i]);
        }
      }
    }
    args.push_back(arg);
  }
  return args;
}

TEST(ServiceCommandLine, QuotesThePathAndGivesBackEveryArgument) {
  const std::vector<std::string> args = {
      "-service",  "run",        "-nid",      "web1,db1",  "-url",   "",      "a b",
      "tab\there", "say \"hi\"", "C:\\dir\\", "C:\\a b\\", "\\\\\"", "-s=30", "%PATH%"};
  const std::string line = ServiceCommandLine("C:\\Program Files (x86)\\kiro\\kiro.exe", args);
  EXPECT_EQ(line.rfind("\"C:\\Program Files (x86)\\kiro\\kiro.exe\" -service run -nid web1,db1 "
                       "-url \"\" \"a b\" ",
                       0),
            0u)
      << line;
  std::vector<std::string> want = {"C:\\Program Files (x86)\\kiro\\kiro.exe"};
  want.insert(want.end(), args.begin(), args.end());
  EXPECT_EQ(SplitLikeWindows(line), want) << line;
}

TEST(ServiceCommandLine, QuotesOnlyWhereNeeded) {
  EXPECT_EQ(QuoteWindowsArgument("web1"), "web1");
  EXPECT_EQ(QuoteWindowsArgument("C:\\dir\\"), "C:\\dir\\");
  EXPECT_EQ(QuoteWindowsArgument(""), "\"\"");
  EXPECT_EQ(QuoteWindowsArgument("a b\\"), "\"a b\\\\\"");
  EXPECT_EQ(QuoteWindowsArgument("x\\\"y"), "\"x\\\\\\\"y\"");
}

TEST(ServiceEnvironment, NamesTheCredentialsFileAndCopiesOnlyWhatHoldsNoSecret) {
  const StartVariables installer{
      .access_key_id = "LTAI0000000000000000",
      .access_key_secret = "never-copied-secret",
      .credentials_file = "C:\\elsewhere\\creds",
      .debug = "sdk",
      .api_endpoint = "127.0.0.1:8443",
      .api_pacing = "off",
      .update_spread = "0",
      .update_probation = "120",
      .HTTPS_PROXY = "http://proxy.example:3128",
      .no_proxy = "localhost",
      .ssl_cert_file = "C:\\ca.pem",
  };
  const Result<std::vector<std::string>> env =
      ServiceEnvironment(installer, "C:\\kiro\\kiro-credentials.txt");
  ASSERT_TRUE(env.ok()) << env.error().Text();
  EXPECT_EQ(env.value(), (std::vector<std::string>{
                             "KIRO_CREDENTIALS_FILE=C:\\kiro\\kiro-credentials.txt",
                             "DEBUG=sdk",
                             "KIRO_API_ENDPOINT=127.0.0.1:8443",
                             "KIRO_UPDATE_SPREAD=0",
                             "KIRO_UPDATE_PROBATION=120",
                             "HTTPS_PROXY=http://proxy.example:3128",
                             "no_proxy=localhost",
                         }));
}

TEST(ServiceEnvironment, RefusesAProxyWithCredentials) {
  for (const char* proxy : {"http://user:pw@proxy.example:3128", "user:pw@proxy.example:3128"}) {
    const Result<std::vector<std::string>> env =
        ServiceEnvironment(StartVariables{.http_proxy = proxy}, "C:\\kiro\\creds");
    ASSERT_FALSE(env.ok()) << proxy;
    EXPECT_NE(env.error().Text().find("http_proxy"), std::string::npos);
    EXPECT_EQ(env.error().Text().find("pw"), std::string::npos) << env.error().Text();
  }
}

TEST(ServiceCredentialsPath, DefaultsBesideTheExecutableAndMakesAGivenPathFull) {
  const auto path = [](const std::string& named) {
    return ServiceCredentialsPath(named, "C:\\work", "D:\\kiro");
  };
  EXPECT_EQ(path("").value(), "D:\\kiro\\kiro-credentials.txt");
  EXPECT_EQ(path("E:/keys/kiro").value(), "E:\\keys\\kiro");
  EXPECT_EQ(path("\\\\server\\share\\kiro").value(), "\\\\server\\share\\kiro");
  EXPECT_EQ(path("keys\\..\\kiro.txt").value(), "C:\\work\\kiro.txt");
  for (const char* relative_to_a_drive : {"E:kiro.txt", "\\keys\\kiro.txt"}) {
    EXPECT_FALSE(path(relative_to_a_drive).ok()) << relative_to_a_drive;
  }
  EXPECT_EQ(BesideExecutable("C:\\Program Files\\kiro\\kiro.exe", kServiceLogFile),
            "C:\\Program Files\\kiro\\kiro.log");
}

}  // namespace
}  // namespace kiro
