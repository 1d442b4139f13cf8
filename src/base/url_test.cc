#include "base/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kiro {
namespace {

TEST(SplitHostPort, TakesBracketsAndBareIpv6Literals) {
  const struct {
    const char* text;
    const char* host;
    const char* port;
  } cases[] = {
      {"a.example", "a.example", ""},
      {"A.example:8080", "A.example", "8080"},
      {"a.example:", "a.example", ""},
      {"[::1]", "::1", ""},
      {"[::1]:8443", "::1", "8443"},
      {"::1", "::1", ""},  // bare literal: all host
      {"2001:db8::1:80", "2001:db8::1:80", ""},
      {"[::1", "[::1", ""},      // never closed: all host
      {"[::1]x:80", "::1", ""},  // only ':' starts a port
      {"", "", ""},
  };
  for (const auto& c : cases) {
    const HostPort hp = SplitHostPort(c.text);
    EXPECT_EQ(hp.host, c.host) << c.text;
    EXPECT_EQ(hp.port, c.port) << c.text;
  }
}

TEST(SplitUrl, AuthorityEndsAtPathQueryOrFragmentAndUserInfoAtTheLastAt) {
  const struct {
    const char* url;
    const char* scheme;
    std::optional<std::string> user_info;
    const char* host_port;
    const char* path_and_query;
  } cases[] = {
      {"HTTP://a.lan:8080/x?y#z", "HTTP", std::nullopt, "a.lan:8080", "/x?y"},
      {"http://u:p@a.lan/", "http", "u:p", "a.lan", "/"},
      {"http://u@x:p@a.lan", "http", "u@x:p", "a.lan", ""},
      {"http://@a.lan", "http", "", "a.lan", ""},
      {"http://b.lan?next=u@a.lan", "http", std::nullopt, "b.lan", "?next=u@a.lan"},
      {"http://b.lan#u@a.lan", "http", std::nullopt, "b.lan", ""},
      {"http://[::1]:80/p", "http", std::nullopt, "[::1]:80", "/p"},
      {"http://", "http", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    const std::optional<UrlPieces> pieces = SplitUrl(c.url);
    ASSERT_TRUE(pieces.has_value()) << c.url;
    EXPECT_EQ(pieces->scheme, c.scheme) << c.url;
    EXPECT_EQ(pieces->user_info, c.user_info) << c.url;
    EXPECT_EQ(pieces->host_port, c.host_port) << c.url;
    EXPECT_EQ(pieces->path_and_query, c.path_and_query) << c.url;
  }
  EXPECT_FALSE(SplitUrl("a.lan:8080/x").has_value());
  EXPECT_FALSE(SplitUrl("http:/a.lan").has_value());
}

TEST(UrlForLog, HidesTheUserInformationAndKeepsTheRestAsWritten) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"http://alice:S3cretPw@host/myip.php", "http://***@host/myip.php"},
      {"HTTPS://alice:S3cretPw@Host:8443/x?y#z", "HTTPS://***@Host:8443/x?y#z"},
      {"http://alice@host", "http://***@host"},
      {"http://u@x:p%40w@host/", "http://***@host/"},  // up to the authority's last '@'
      {"http://@host/", "http://***@host/"},
      {"http://alice:pw@[2001:db8::1]:8080/ip", "http://***@[2001:db8::1]:8080/ip"},
      {"http://[2001:db8::1]:8080/ip", "http://[2001:db8::1]:8080/ip"},
      {"http://host/myip.php", "http://host/myip.php"},
      {"http://host/a@b/c", "http://host/a@b/c"},
      {"http://host?next=u:p@other", "http://host?next=u:p@other"},
      {"http://host#u:p@other", "http://host#u:p@other"},
      // A text without a scheme is fetched as http.
      {"alice:pw@host/myip.php", "***@host/myip.php"},
      {"host/a@b", "host/a@b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlForLog(c.url), c.shown) << c.url;
}

TEST(ParseUrl, GivesSchemeHostPortAndPath) {
  const struct {
    const char* url;
    const char* scheme;
    const char* host;
    bool bracketed;
    int port;
    const char* path_and_query;
  } cases[] = {
      {"http://203.0.113.1/myip.php", "http", "203.0.113.1", false, 0, "/myip.php"},
      {"HTTPS://Echo.Example:8443", "https", "Echo.Example", false, 8443, "/"},
      {"http://[::1]:8080/ip?v=6#top", "http", "::1", true, 8080, "/ip?v=6"},
      {"http://[2001:db8::1]", "http", "2001:db8::1", true, 0, "/"},
      {"http://a.lan?x=1", "http", "a.lan", false, 0, "/?x=1"},
      {"http://u:p@a.lan:1/", "http", "a.lan", false, 1, "/"},
      {"ftp://a.lan:65535/f", "ftp", "a.lan", false, 65535, "/f"},
  };
  for (const auto& c : cases) {
    const Result<Url> url = ParseUrl(c.url);
    ASSERT_TRUE(url.ok()) << c.url << ": " << url.error().Text();
    EXPECT_EQ(url.value().scheme, c.scheme) << c.url;
    EXPECT_EQ(url.value().authority.host, c.host) << c.url;
    EXPECT_EQ(url.value().authority.bracketed, c.bracketed) << c.url;
    EXPECT_EQ(url.value().authority.port_number, c.port) << c.url;
    EXPECT_EQ(url.value().path_and_query, c.path_and_query) << c.url;
  }
  EXPECT_EQ(ParseUrl("http://[::1]:80/").value().authority.HostText(), "[::1]");
  // The user information comes apart at its first ':', each side decoded,
  // and leaves the host whole.
  const struct {
    const char* url;
    const char* user_info;
    const char* user;
    const char* password;
    const char* host;
  } with_user[] = {
      {"http://u%3A1:p%40w@[::1]/", "u%3A1:p%40w", "u:1", "p@w", "[::1]"},
      {"http://us%3Aer:p%40ss@[::1]:8/", "us%3Aer:p%40ss", "us:er", "p@ss", "[::1]"},
      {"http://u:p@host.example:81/x", "u:p", "u", "p", "host.example"},
  };
  for (const auto& c : with_user) {
    const Authority authority = ParseUrl(c.url).value().authority;
    EXPECT_EQ(authority.user_info, c.user_info) << c.url;
    EXPECT_EQ(authority.user, c.user) << c.url;
    EXPECT_EQ(authority.password, c.password) << c.url;
    EXPECT_EQ(authority.HostText(), c.host) << c.url;
  }
  EXPECT_EQ(ParseUrl("http://a.lan/x y").error().Text(), "invalid character in URL");
  EXPECT_EQ(ParseUrl("a.lan/x").error().Text(), "missing scheme (want http:// or https://)");
}

// The proxy URL parser on its own: the form handed to the transports, the
// decoded credentials, and the first fault of a URL it refuses.
TEST(ParseProxyUrl, NormalisesWhatItTakes) {
  const struct {
    const char* url;
    const char* text;
    const char* user;
    const char* password;
    int port;
  } cases[] = {
      {"http://proxy.test", "http://proxy.test:80", "", "", 80},
      {"HTTPS://proxy.test/", "https://proxy.test:443", "", "", 443},
      {"http://proxy.test:3128/path?q#f", "http://proxy.test:3128", "", "", 3128},
      {"http://proxy.test:03128", "http://proxy.test:03128", "", "", 3128},  // port as written
      {"http://proxy.test:", "http://proxy.test:80", "", "", 80},  // an empty port is none
      {"http://[::1]:", "http://[::1]:80", "", "", 80},
      {"http://u%40x:p%3Aw@127.0.0.1:3128/", "http://u%40x:p%3Aw@127.0.0.1:3128", "u@x", "p:w",
       3128},
      {"http://user@proxy.test:1", "http://user@proxy.test:1", "user", "", 1},
      {"http://@proxy.test:1", "http://proxy.test:1", "", "", 1},
      {"http://a:b@c@proxy.test:1", "http://a:b@c@proxy.test:1", "a", "b@c", 1},
      {"http://[::1]:3128", "http://[::1]:3128", "", "", 3128},
      {"https://[2001:DB8::1]", "https://[2001:DB8::1]:443", "", "", 443},
      {"http://Proxy_1.test:65535", "http://Proxy_1.test:65535", "", "", 65535},
  };
  for (const auto& c : cases) {
    const Result<ProxyUrl> got = ParseProxyUrl(c.url);
    ASSERT_TRUE(got.ok()) << c.url << ": " << got.error().Text();
    EXPECT_EQ(got.value().Text(), c.text) << c.url;
    EXPECT_EQ(got.value().authority.user, c.user) << c.url;
    EXPECT_EQ(got.value().authority.password, c.password) << c.url;
    EXPECT_EQ(got.value().port, c.port) << c.url;
  }
}

TEST(ParseProxyUrl, NamesTheFirstFaultAndNeverTheValue) {
  const struct {
    const char* url;
    const char* fault;
  } cases[] = {
      {"proxy.test:3128", "missing scheme (want http:// or https://)"},
      {"127.0.0.1:3128", "missing scheme (want http:// or https://)"},
      {"socks5://proxy.test:1080", "unsupported proxy scheme"},
      {"socks5://[::1", "unsupported proxy scheme"},  // the scheme before the host
      {"http://prox y.test:1", "invalid character in URL"},
      {"http://pro\x01xy:1", "invalid character in URL"},
      {"http://pro\x7fxy:1", "invalid character in URL"},
      {"http://", "missing host"},
      {"http://:3128", "missing host"},
      {"http://user:pw@:3128", "missing host"},
      {"http://[]:3128", "missing host"},
      {"http://[]x", "invalid character after host"},
      {"http://[::1:3128", "missing ']' in host"},
      {"http://[::1]3128", "invalid character after host"},
      {"http://::1:3128", "missing host"},
      {"http://prox!y.test:1", "invalid character in host"},
      {"http://prox%zzy.test:1", "invalid escape in host"},
      {"http://user:pa%zz@proxy.test:1", "invalid escape in user information"},
      {"http://user:pa%2@[::1", "invalid escape in user information"},  // user info first
      {"http://user:pa%@proxy.test:1", "invalid escape in user information"},
      {"http://proxy.test:0", "invalid port"},
      {"http://proxy.test:65536", "invalid port"},
      {"http://proxy.test:99999999999", "invalid port"},
      {"http://proxy.test:3x", "invalid port"},
      {"http://proxy.test:-1", "invalid port"},
  };
  for (const auto& c : cases) {
    const Result<ProxyUrl> got = ParseProxyUrl(c.url);
    ASSERT_FALSE(got.ok()) << c.url;
    EXPECT_EQ(got.error().Text(), c.fault) << c.url;
  }
}

TEST(PercentEscapes, DecodeWhatIsAnEscapeAndKeepTheRest) {
  EXPECT_EQ(PercentDecode("u%40x%3a%3Ay"), "u@x::y");
  EXPECT_EQ(PercentDecode("100%"), "100%");
  EXPECT_EQ(PercentDecode("%4"), "%4");
  EXPECT_EQ(PercentDecode("%zz%41"), "%zzA");
  EXPECT_EQ(PercentDecode("%00"), std::string(1, '\0'));
  EXPECT_EQ(PercentDecode("p%40ss%2f"), "p@ss/");
  EXPECT_EQ(PercentDecode("%E4%B8%AD"), "\xE4\xB8\xAD");  // bytes, not characters
  EXPECT_EQ(PercentDecode("%zz%4"), "%zz%4");
  EXPECT_TRUE(ValidPercentEscapes("a%20b%7E"));
  EXPECT_TRUE(ValidPercentEscapes(""));
  EXPECT_FALSE(ValidPercentEscapes("a%2"));
  EXPECT_FALSE(ValidPercentEscapes("a%g0"));
  EXPECT_FALSE(ValidPercentEscapes("%"));
}

}  // namespace
}  // namespace kiro
