#include "platform/proxy_env.h"

#include <gtest/gtest.h>

#include <string>

namespace kiro::platform {
namespace {

struct Case {
  const char* url;
  ProxyVariables env;
  const char* want;
};

TEST(WebProxyRules, AppliesTheDefaultRules) {
  const ProxyVariables both = {.HTTPS_PROXY = "http://sp:2", .HTTP_PROXY = "http://hp:1"};
  auto with_no_proxy = [&both](const char* list) {
    ProxyVariables env = both;
    env.NO_PROXY = list;
    return env;
  };
  const Case cases[] = {
      // Variable by scheme, upper case first, empty counts as unset.
      {"http://a.example/x", both, "http://hp:1"},
      {"https://a.example/x", both, "http://sp:2"},
      {"HTTPS://a.example/x", both, "http://sp:2"},
      {"https://a.example/", {.HTTP_PROXY = "http://hp:1"}, ""},
      {"http://a.example/", {.HTTPS_PROXY = "http://sp:2"}, ""},
      {"http://a.example/", {.http_proxy = "http://low:3"}, "http://low:3"},
      {"http://a.example/", {.HTTP_PROXY = "", .http_proxy = "http://low:3"}, "http://low:3"},
      {"https://a.example/",
       {.HTTPS_PROXY = "http://up:4", .https_proxy = "http://low:3"},
       "http://up:4"},
      {"ftp://a.example/", both, ""},
      {"a.example/no-scheme", both, ""},
      {"http://a.example/", {}, ""},
      {"http://a.example/", {.HTTP_PROXY = "http://hp:1", .NO_PROXY = "*"}, ""},
      // A proxy without a scheme is an http:// proxy; credentials stay in it.
      {"http://a.example/", {.HTTP_PROXY = "proxy.lan:3128"}, "http://proxy.lan:3128"},
      {"http://a.example/", {.HTTP_PROXY = "u:p@proxy.lan:3128"}, "http://u:p@proxy.lan:3128"},
      {"https://a.example/", {.HTTPS_PROXY = "https://sp:2"}, "https://sp:2"},
      // Exclusion: host itself and subdomains, leading dot ignored, case ignored.
      {"http://example.com/", with_no_proxy("example.com"), ""},
      {"http://a.b.example.com/", with_no_proxy("example.com"), ""},
      {"http://example.com/", with_no_proxy(".example.com"), ""},
      {"http://a.example.com/", with_no_proxy(".example.com"), ""},
      {"http://A.Example.COM/", with_no_proxy("example.com"), ""},
      {"http://a.example.com/", with_no_proxy("EXAMPLE.com"), ""},
      {"http://badexample.com/", with_no_proxy("example.com"), "http://hp:1"},
      {"http://example.com.evil/", with_no_proxy("example.com"), "http://hp:1"},
      {"http://example.com/", with_no_proxy("a.example.com"), "http://hp:1"},
      // List handling: trimmed entries, empty entries skipped, "*" for all.
      {"http://b.lan/", with_no_proxy(" a.lan , b.lan "), ""},
      {"http://b.lan/", with_no_proxy(",,\tb.lan\t,"), ""},
      {"http://c.lan/", with_no_proxy("a.lan,b.lan"), "http://hp:1"},
      {"http://c.lan/", with_no_proxy("*"), ""},
      {"http://c.lan/", with_no_proxy("a.lan, *"), ""},
      {"http://c.lan/", with_no_proxy("*.lan"), "http://hp:1"},
      {"http://c.lan/", with_no_proxy(""), "http://hp:1"},
      {"http://c.lan/", {.HTTP_PROXY = "http://hp:1", .no_proxy = "c.lan"}, ""},
      {"http://c.lan/",
       {.HTTP_PROXY = "http://hp:1", .NO_PROXY = "x.lan", .no_proxy = "c.lan"},
       "http://hp:1"},
      // IP literals compare exactly.
      {"http://10.1.2.3/", with_no_proxy("10.1.2.3"), ""},
      {"http://110.1.2.3/", with_no_proxy("10.1.2.3"), "http://hp:1"},
      {"http://10.1.2.3/", with_no_proxy("1.2.3"), "http://hp:1"},
      {"http://[2001:db8::1]/", with_no_proxy("2001:db8::1"), ""},
      {"http://[2001:DB8::1]/", with_no_proxy("[2001:db8::1]"), ""},
      {"http://[2001:db8::1]/", with_no_proxy("2001:db8::2"), "http://hp:1"},
      // Ports: an entry with a port matches that port only; default ports by scheme.
      {"http://a.lan:8080/", with_no_proxy("a.lan:8080"), ""},
      {"http://a.lan:8081/", with_no_proxy("a.lan:8080"), "http://hp:1"},
      {"http://a.lan/", with_no_proxy("a.lan:80"), ""},
      {"https://a.lan/", with_no_proxy("a.lan:80"), "http://sp:2"},
      {"https://x.a.lan/", with_no_proxy("a.lan:443"), ""},
      {"http://a.lan:9/", with_no_proxy("a.lan"), ""},
      {"http://[::1]:8080/", with_no_proxy("[::1]:8080"), ""},
      {"http://[::1]:8081/", with_no_proxy("[::1]:8080"), "http://hp:1"},
      // The host is taken from the authority only.
      {"http://user:pw@a.lan/", with_no_proxy("a.lan"), ""},
      {"http://b.lan/?next=a.lan", with_no_proxy("a.lan"), "http://hp:1"},
      {"http://b.lan#a.lan", with_no_proxy("a.lan"), "http://hp:1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WebProxyRules(c.env).For(c.url), c.want) << c.url << " NO_PROXY=" << c.env.NO_PROXY;
  }
}

}  // namespace
}  // namespace kiro::platform
