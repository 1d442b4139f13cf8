// URL cracking as the WinHTTP transport does it, Wine's IPv6-literal
// work-around included, and the decoding of proxy credentials.
#include "platform/http_url_winhttp.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/win32_text.h"

namespace kiro::platform::winhttp {
namespace {

TEST(WinHttpUrl, CracksHostPortCredentialsAndTarget) {
  struct Case {
    std::string url;
    INTERNET_SCHEME scheme;
    std::string host;
    INTERNET_PORT port;
    std::string user;
    std::string password;
    std::string path_and_query;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/a/b?x=1", INTERNET_SCHEME_HTTP, "127.0.0.1", 8080, "", "",
       "/a/b?x=1"},
      {"https://example.com", INTERNET_SCHEME_HTTPS, "example.com", 443, "", "", "/"},
      {"http://example.com/?q=%2F", INTERNET_SCHEME_HTTP, "example.com", 80, "", "", "/?q=%2F"},
      // IPv6 literals come back whole, brackets included.
      {"http://[::1]:3128/p", INTERNET_SCHEME_HTTP, "[::1]", 3128, "", "", "/p"},
      {"https://[2001:db8::7]/", INTERNET_SCHEME_HTTPS, "[2001:db8::7]", 443, "", "", "/"},
      {"http://us%3Aer:p%40ss@[::1]:8/", INTERNET_SCHEME_HTTP, "[::1]", 8, "us%3Aer", "p%40ss",
       "/"},
      {"http://u:p@host.example:81/x", INTERNET_SCHEME_HTTP, "host.example", 81, "u", "p", "/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const std::optional<UrlParts> parts = CrackUrl(Utf8ToWide(c.url));
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->scheme, c.scheme);
    EXPECT_EQ(WideToUtf8(parts->host), c.host);
    EXPECT_EQ(parts->port, c.port);
    EXPECT_EQ(WideToUtf8(parts->user), c.user);
    EXPECT_EQ(WideToUtf8(parts->password), c.password);
    EXPECT_EQ(WideToUtf8(parts->path_and_query), c.path_and_query);
    EXPECT_EQ(Authority(parts->host, parts->port), c.host + ":" + std::to_string(c.port));
  }
  EXPECT_FALSE(CrackUrl(L"not a url").has_value());
}

TEST(WinHttpUrl, AuthorityBracketsABareIpv6Address) {
  EXPECT_EQ(Authority(L"::1", 80), "[::1]:80");
  EXPECT_EQ(Authority(L"[::1]", 80), "[::1]:80");
  EXPECT_EQ(Authority(L"example.com", 443), "example.com:443");
}

TEST(WinHttpUrl, PercentDecodeTakesOnlyWholeEscapes) {
  const auto decode = [](const std::string& text) {
    return WideToUtf8(PercentDecode(Utf8ToWide(text)));
  };
  EXPECT_EQ(decode("us%3Aer"), "us:er");
  EXPECT_EQ(decode("p%40ss%2f"), "p@ss/");
  EXPECT_EQ(decode("%E4%B8%AD"), "\xE4\xB8\xAD");
  EXPECT_EQ(decode("100%"), "100%");
  EXPECT_EQ(decode("%zz%4"), "%zz%4");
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
