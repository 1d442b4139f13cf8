// The proxy URL taken apart for WinHTTP: the name it connects to, the
// credentials it presents, and the proxies it refuses without repeating the
// URL (which may hold a password).
#include "platform/http_proxy_winhttp.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/win32_text.h"

namespace kiro::platform::winhttp {
namespace {

TEST(WinHttpProxy, TakesTheProxyApart) {
  struct Case {
    std::string proxy;
    std::string name;
    std::string user;
    std::string password;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"http://127.0.0.1:3128", "127.0.0.1:3128", "", ""},
      {"127.0.0.1:3128", "127.0.0.1:3128", "", ""},
      {"HTTP://proxy.example", "proxy.example:80", "", ""},
      {"http://us%3Aer:p%40ss@127.0.0.1:8080/", "127.0.0.1:8080", "us:er", "p@ss"},
      {"http://[::1]:3128", "[::1]:3128", "", ""},
      {"http://u:p@[::1]:3128", "[::1]:3128", "u", "p"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    ProxyChoice choice;
    const std::optional<HttpFailure> failure = ParseProxy(c.proxy, &choice);
    ASSERT_FALSE(failure.has_value()) << failure->cause;
    EXPECT_EQ(WideToUtf8(choice.name), c.name);
    EXPECT_EQ(WideToUtf8(choice.user), c.user);
    EXPECT_EQ(WideToUtf8(choice.password), c.password);
  }
}

TEST(WinHttpProxy, RefusesWhatWinHttpCannotUse) {
  struct Case {
    std::string proxy;
    std::string cause;
  };
  const Case cases[] = {
      {"socks5://u:secret@127.0.0.1:1080", "unsupported proxy scheme \"socks5\""},
      {"https://127.0.0.1:3128", "unsupported proxy scheme \"https\""},
      {"http://", "unusable proxy URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.proxy);
    ProxyChoice choice;
    const std::optional<HttpFailure> failure = ParseProxy(c.proxy, &choice);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->phase, HttpPhase::kProxy);
    EXPECT_EQ(failure->cause, c.cause);
    EXPECT_TRUE(choice.name.empty());
  }
}

}  // namespace
}  // namespace kiro::platform::winhttp
