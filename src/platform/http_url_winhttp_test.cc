// URLs taken apart for WinHTTP by the one URL parser: IPv6 literals in
// brackets, the scheme's default port, the target as WinHTTP opens it.
#include "platform/http_url_winhttp.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/win32_text.h"

namespace kiro::platform::winhttp {
namespace {

// The credentials of a request URL are not WinHTTP's business: their
// splitting and decoding are ParseUrl's (base/url_test.cc); here they only
// must not hide the host.
TEST(WinHttpUrl, CracksHostPortAndTarget) {
  struct Case {
    std::string url;
    INTERNET_SCHEME scheme;
    std::string host;
    INTERNET_PORT port;
    std::string path_and_query;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/a/b?x=1", INTERNET_SCHEME_HTTP, "127.0.0.1", 8080, "/a/b?x=1"},
      {"https://example.com", INTERNET_SCHEME_HTTPS, "example.com", 443, "/"},
      {"http://example.com/?q=%2F", INTERNET_SCHEME_HTTP, "example.com", 80, "/?q=%2F"},
      // IPv6 literals come back whole, brackets included.
      {"http://[::1]:3128/p", INTERNET_SCHEME_HTTP, "[::1]", 3128, "/p"},
      {"https://[2001:db8::7]/", INTERNET_SCHEME_HTTPS, "[2001:db8::7]", 443, "/"},
      {"http://us%3Aer:p%40ss@[::1]:8/", INTERNET_SCHEME_HTTP, "[::1]", 8, "/"},
      {"http://u:p@host.example:81/x", INTERNET_SCHEME_HTTP, "host.example", 81, "/x"},
      // The scheme in any letter case; the fragment stays with the client.
      {"HTTPS://Example.com/x?y#top", INTERNET_SCHEME_HTTPS, "Example.com", 443, "/x?y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::optional<UrlParts> parts = CrackUrl(c.url);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->scheme, c.scheme);
    EXPECT_EQ(WideToUtf8(parts->host), c.host);
    EXPECT_EQ(parts->port, c.port);
    EXPECT_EQ(WideToUtf8(parts->path_and_query), c.path_and_query);
    EXPECT_EQ(Authority(parts->host, parts->port), c.host + ":" + std::to_string(c.port));
  }
  EXPECT_FALSE(CrackUrl("not a url").has_value());
  EXPECT_FALSE(CrackUrl("ftp://example.com/").has_value());
  EXPECT_FALSE(CrackUrl("http://example.com:0/").has_value());
}

TEST(WinHttpUrl, AuthorityBracketsABareIpv6Address) {
  EXPECT_EQ(Authority(L"::1", 80), "[::1]:80");
  EXPECT_EQ(Authority(L"[::1]", 80), "[::1]:80");
  EXPECT_EQ(Authority(L"example.com", 443), "example.com:443");
}

TEST(WinHttpUrl, ForeignSchemeNamesOnlySchemesOtherThanHttp) {
  EXPECT_EQ(ForeignScheme("ftp://example.com/"), "ftp");
  EXPECT_EQ(ForeignScheme("SOCKS5://h:1"), "SOCKS5");
  EXPECT_EQ(ForeignScheme("HTTPS://example.com/"), std::nullopt);
  EXPECT_EQ(ForeignScheme("http://example.com/"), std::nullopt);
  EXPECT_EQ(ForeignScheme("example.com/"), std::nullopt);
}

}  // namespace
}  // namespace kiro::platform::winhttp
