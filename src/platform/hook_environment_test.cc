#include "platform/hook_environment.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kiro::platform {
namespace {

using Entries = std::vector<std::string>;
using Settings = std::vector<std::pair<std::string, std::string>>;

TEST(HookEnvironment, RemovesThenSets) {
  struct Case {
    const char* what;
    Entries current;
    Settings set;
    Entries remove;
    EnvNameCase names;
    Entries want;
  };
  const Case cases[] = {
      {"a removed name is gone, the others keep their order",
       {"A=1", "ALIBABA_CLOUD_ACCESS_KEY_SECRET=s3cr3t", "B=2"},
       {},
       {"ALIBABA_CLOUD_ACCESS_KEY_SECRET"},
       EnvNameCase::kExact,
       {"A=1", "B=2"}},
      {"a name is not a prefix",
       {"A=1", "AB=2", "A_=3"},
       {},
       {"A"},
       EnvNameCase::kExact,
       {"AB=2", "A_=3"}},
      {"every copy of a name goes", {"A=1", "B=2", "A=3"}, {}, {"A"}, EnvNameCase::kExact, {"B=2"}},
      {"POSIX names keep their case",
       {"Secret=1", "SECRET=2"},
       {},
       {"secret"},
       EnvNameCase::kExact,
       {"Secret=1", "SECRET=2"}},
      {"Windows names ignore case",
       {"Secret=1", "Path=x", "SECRET=2"},
       {},
       {"secret"},
       EnvNameCase::kIgnoreCase,
       {"Path=x"}},
      {"Windows case beyond ASCII",
       {"\xC3\x84RGER=1", "B=2"},
       {},
       {"\xC3\xA4rger"},
       EnvNameCase::kIgnoreCase,
       {"B=2"}},
      {"a set name replaces the old entry and goes last",
       {"A=1", "B=2"},
       {{"A", "3"}},
       {},
       EnvNameCase::kExact,
       {"B=2", "A=3"}},
      {"a set name replaces its other spellings on Windows",
       {"Path=old", "B=2"},
       {{"PATH", "new"}},
       {},
       EnvNameCase::kIgnoreCase,
       {"B=2", "PATH=new"}},
      {"set wins over remove",
       {"A=1", "B=2"},
       {{"A", "9"}},
       {"A"},
       EnvNameCase::kExact,
       {"B=2", "A=9"}},
      {"a name set twice takes its last value",
       {},
       {{"X", "1"}, {"Y", "2"}, {"X", "3"}},
       {},
       EnvNameCase::kExact,
       {"Y=2", "X=3"}},
      {"values may hold = and be empty",
       {"K=a=b"},
       {{"V", "x=y"}, {"E", ""}},
       {},
       EnvNameCase::kExact,
       {"K=a=b", "V=x=y", "E="}},
      {"the name of a per-drive entry starts with =",
       {"=C:=C:\\dir", "=D:=D:\\", "C=1"},
       {},
       {"=c:", "C"},
       EnvNameCase::kIgnoreCase,
       {"=D:=D:\\"}},
      {"an entry without = is a name alone",
       {"ODD", "ODDER=1"},
       {},
       {"ODD"},
       EnvNameCase::kExact,
       {"ODDER=1"}},
  };
  for (const Case& c : cases) {
    Result<Entries> got = HookEnvironment(c.current, c.set, c.remove, c.names);
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().Text();
    EXPECT_EQ(got.value(), c.want) << c.what;
  }
}

TEST(HookEnvironment, RefusesWhatAnEnvironmentCannotCarryWithoutShowingTheValue) {
  struct Case {
    std::string name;
    std::string value;
    std::string want_in_text;
  };
  const Case cases[] = {
      {"", "s3cr3t", "without a name"},
      {"A=B", "s3cr3t", "A=B"},
      {std::string("A\0B", 3), "s3cr3t", "A\\x00B"},
      {"KIRO_ERROR", std::string("s3c\0r3t", 7), "KIRO_ERROR"},
  };
  for (const Case& c : cases) {
    Result<Entries> got =
        HookEnvironment({"A=1"}, {{"OK", "1"}, {c.name, c.value}}, {}, EnvNameCase::kExact);
    ASSERT_FALSE(got.ok()) << c.want_in_text;
    const std::string text = got.error().Text();
    EXPECT_NE(text.find(c.want_in_text), std::string::npos) << text;
    EXPECT_EQ(text.find("s3c"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace kiro::platform
