#include "selfupdate/update_server.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace kiro::selfupdate {
namespace {

TEST(UpdateUrl, NamesTheBuildsFileOnPort55280UnlessGiven) {
  const struct {
    const char* host;
    const char* system;
    const char* arch;
    const char* url;
  } cases[] = {
      {"update.example.com", "windows", "386",
       "http://update.example.com:55280/soft/files/kiro.exe"},
      {"update.example.com", "windows", "amd64",
       "http://update.example.com:55280/soft/files/kiro.exe"},
      {"update.example.com", "linux", "amd64",
       "http://update.example.com:55280/soft/files/kiro-linux-amd64"},
      {"127.0.0.1:8080", "linux", "arm64", "http://127.0.0.1:8080/soft/files/kiro-linux-arm64"},
      {"[::1]", "linux", "amd64", "http://[::1]:55280/soft/files/kiro-linux-amd64"},
      {"[::1]:9", "linux", "amd64", "http://[::1]:9/soft/files/kiro-linux-amd64"},
      {"::1", "linux", "amd64", "http://[::1]:55280/soft/files/kiro-linux-amd64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpdateUrl(c.host, "kiro", c.system, c.arch), c.url) << c.host;
  }
}

class NullSink : public platform::BodySink {
 public:
  Error Write(std::string_view) override { return Error(); }
};

TEST(UpdateRequests, AreBoundedAndFollowTheWebProxyRulesAndRedirects) {
  const UpdateBounds bounds;
  const std::string url = "http://update.example.com:55280/soft/files/kiro.exe";
  const platform::WebProxyRules env({.http_proxy = "http://proxy.test:3128"});
  NullSink null_sink;
  platform::BodySink* const sink = &null_sink;

  const platform::HttpRequest head = HeadRequest(url, bounds, env);
  EXPECT_EQ(head.method, "HEAD");
  EXPECT_EQ(head.url, url);
  EXPECT_EQ(head.timeout_ms, 30'000);

  const platform::HttpRequest get = DownloadRequest(url, bounds, env, sink);
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.url, url);
  EXPECT_EQ(get.timeout_ms, 600'000);
  EXPECT_EQ(get.max_body_bytes, size_t{256} << 20);
  EXPECT_EQ(get.sink, sink);

  const platform::HttpRequest sig = SignatureRequest(url + ".sig", bounds, env);
  EXPECT_EQ(sig.method, "GET");
  EXPECT_EQ(sig.timeout_ms, 30'000);
  EXPECT_EQ(sig.max_body_bytes, 4096u);
  EXPECT_EQ(sig.sink, nullptr);

  for (const platform::HttpRequest* r : {&head, &get, &sig}) {
    EXPECT_EQ(r->connect_timeout_ms, 10'000) << r->method;
    EXPECT_EQ(r->proxy, "http://proxy.test:3128") << r->method;
    EXPECT_EQ(r->max_redirects, 10) << r->method;
  }
  EXPECT_EQ(HeadRequest(url, bounds,
                        platform::WebProxyRules(
                            {.http_proxy = "http://proxy.test:3128", .no_proxy = "example.com"}))
                .proxy,
            "");
}

}  // namespace
}  // namespace kiro::selfupdate
