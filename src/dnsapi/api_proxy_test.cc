#include "dnsapi/api_proxy.h"

#include <gtest/gtest.h>

#include <string>

namespace kiro::dnsapi {
namespace {

using platform::ProxyVariables;

TEST(ApiProxy, ChoosesTheVariableByScheme) {
  struct Case {
    const char* name;
    ProxyVariables env;
    std::string scheme;
    std::string want;
  };
  const Case cases[] = {
      {"no variables", {}, "https", ""},
      {"upper wins",
       {.HTTPS_PROXY = "http://up:1", .https_proxy = "http://low:2"},
       "https",
       "http://up:1"},
      {"empty upper falls to lower",
       {.HTTPS_PROXY = "", .https_proxy = "http://low:2"},
       "HTTPS",
       "http://low:2"},
      {"http scheme reads HTTP_PROXY",
       {.HTTPS_PROXY = "http://s:1", .HTTP_PROXY = "http://p:2"},
       "http",
       "http://p:2"},
      {"http scheme lower", {.http_proxy = "http://p:3"}, "HTTP", "http://p:3"},
      {"https ignores HTTP_PROXY", {.HTTP_PROXY = "http://p:2"}, "https", ""},
      {"default port by proxy scheme",
       {.HTTPS_PROXY = "http://proxy.test"},
       "https",
       "http://proxy.test:80"},
      {"tls proxy default port",
       {.HTTPS_PROXY = "HTTPS://proxy.test/"},
       "https",
       "https://proxy.test:443"},
      {"credentials kept for the proxy",
       {.HTTPS_PROXY = "http://u%40x:p%3Aw@127.0.0.1:3128/"},
       "https",
       "http://u%40x:p%3Aw@127.0.0.1:3128"},
      {"IPv6 proxy", {.HTTPS_PROXY = "http://[::1]:3128"}, "https", "http://[::1]:3128"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = ApiProxyRules(c.env).For(c.scheme, "alidns.example");
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().Text();
    EXPECT_EQ(got.value(), c.want) << c.name;
  }
}

TEST(ApiProxy, ExclusionIsAnExactWholeHostMatch) {
  struct Case {
    std::string no_proxy;
    std::string host;
    bool direct;
  };
  const Case cases[] = {
      {"alidns.example", "alidns.example", true},
      {"a.test,alidns.example", "alidns.example", true},
      {"alidns.example", "alidns.example:8443", true},  // the port is not part of the host
      {"127.0.0.1", "127.0.0.1:8443", true},
      {"::1", "[::1]:8443", true},
      {"Alidns.example", "alidns.example", false},   // letter case significant
      {" alidns.example", "alidns.example", false},  // items are not trimmed
      {"alidns.example ", "alidns.example", false},
      {".example", "alidns.example", false},  // no suffix match
      {"example", "alidns.example", false},
      {"*", "alidns.example", false},  // no wildcards
      {"alidns.example:8443", "alidns.example:8443", false},
  };
  for (const Case& c : cases) {
    Result<std::string> got =
        ApiProxyRules({.HTTPS_PROXY = "http://proxy.test:3128", .NO_PROXY = c.no_proxy})
            .For("https", c.host);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value().empty(), c.direct) << c.no_proxy << " vs " << c.host;
  }
}

TEST(ApiProxy, LowerCaseExclusionListOnlyWhenUpperIsEmpty) {
  auto choose = [](ProxyVariables env) {
    env.HTTPS_PROXY = "http://proxy.test:3128";
    return ApiProxyRules(env).For("https", "h.example").value();
  };
  EXPECT_EQ(choose({.no_proxy = "h.example"}), "");
  EXPECT_EQ(choose({.NO_PROXY = "", .no_proxy = "h.example"}), "");
  EXPECT_EQ(choose({.NO_PROXY = "other", .no_proxy = "h.example"}), "http://proxy.test:3128");
}

TEST(ApiProxy, AVariableThatIsNoUrlFailsWithoutShowingItsValue) {
  const char* values[] = {
      "proxy.test:3128",
      "127.0.0.1:3128",
      "socks5://proxy.test:1080",
      "http://",
      "http://:3128",
      "http://proxy.test:99999",
      "http://proxy.test:3x",
      "http://user:pa%zz@proxy.test:1",
      "http://prox y.test:1",
      "http://[::1:3128",
      "http://pro\x01xy:1",
      "http://proxy.test:0",
  };
  for (const char* value : values) {
    Result<std::string> got = ApiProxyRules({.HTTPS_PROXY = value}).For("https", "h.example");
    ASSERT_FALSE(got.ok()) << value;
    EXPECT_NE(got.error().Text().find("HTTPS_PROXY"), std::string::npos) << got.error().Text();
    EXPECT_EQ(got.error().Text().find(value), std::string::npos) << got.error().Text();
  }
  // The exact text, naming the spelling that was set; a variable of the
  // other scheme fails only the calls of its own scheme.
  const ApiProxyRules rules({.HTTPS_PROXY = "http://proxy.test:1", .http_proxy = "proxy.test:1"});
  EXPECT_EQ(rules.For("http", "h.example").error().Text(),
            "parse proxy URL in http_proxy: missing scheme (want http:// or https://)");
  EXPECT_EQ(rules.For("https", "h.example").value(), "http://proxy.test:1");
  // Checked even when the host is excluded: the setting is wrong either way.
  EXPECT_FALSE(ApiProxyRules({.HTTPS_PROXY = "proxy:1", .NO_PROXY = "h.example"})
                   .For("https", "h.example")
                   .ok());
}

TEST(ApiProxy, HostWithoutPort) {
  EXPECT_EQ(HostWithoutPort("a.example"), "a.example");
  EXPECT_EQ(HostWithoutPort("a.example:443"), "a.example");
  EXPECT_EQ(HostWithoutPort("[::1]:443"), "::1");
  EXPECT_EQ(HostWithoutPort("[::1]"), "::1");
  EXPECT_EQ(HostWithoutPort("::1"), "::1");
}

}  // namespace
}  // namespace kiro::dnsapi
