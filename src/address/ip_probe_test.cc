#include "address/ip_probe.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "testing/fake_transport.h"

namespace kiro::address {
namespace {

using testing::FakeTransport;

using platform::IpFamily;

// The probe of the one ring without -url6: IPv4 answers over a connection of
// either family.
Result<std::string> Probe(FakeTransport& transport, const platform::WebProxyRules& proxy,
                          const std::string& url) {
  return getInetIp(transport, proxy, url, IpFamily::kIpv4, IpFamily::kAny);
}

// The probe's text: the address, or the error text prefixed by "error: ".
std::string ProbeText(FakeTransport& transport, const std::string& url = "http://127.0.0.1/") {
  Result<std::string> r = Probe(transport, platform::WebProxyRules(), url);
  return r.ok() ? r.value() : "error: " + r.error().Text();
}

TEST(GetInetIp, EchoBodies) {
  const struct {
    std::string body;
    std::string want;
  } cases[] = {
      {"1.2.3.4", "1.2.3.4"},
      {"1.2.3.4\r\n", "1.2.3.4"},
      {" \t1.2.3.4 \n", "1.2.3.4"},
      {"\v\f1.2.3.4\r", "1.2.3.4"},
      // U+0085, U+00A0, U+3000 and U+2028 around the address.
      {"\xc2\x85\xc2\xa0"
       "1.2.3.4"
       "\xe3\x80\x80\xe2\x80\xa8",
       "1.2.3.4"},
      {"::ffff:1.2.3.4", "1.2.3.4"},
      {"010.001.002.003", "10.1.2.3"},
      {"2001:0DB8:0:0:0:0:0:1\n", "error: InvalidIp:2001:0DB8:0:0:0:0:0:1"},
      {"", "error: InvalidIp:"},
      {" \r\n", "error: InvalidIp:"},
      {"1.2.3.4:80", "error: InvalidIp:1.2.3.4:80"},
      {"[2001:db8::1]", "error: InvalidIp:[2001:db8::1]"},
      {"1.2.3.4/24", "error: InvalidIp:1.2.3.4/24"},
      {"256.1.1.1", "error: InvalidIp:256.1.1.1"},
      // The answer goes into the log on one line, its controls escaped.
      {"  <html>\n<body>1.2.3.4</body>\n</html>\n",
       "error: InvalidIp:<html>\\n<body>1.2.3.4</body>\\n</html>"},
      {"1.2.3.4\n2021/01/01 00:00:00 web1.example.com 1.2.3.4-->6.6.6.6\x1b[2J",
       "error: InvalidIp:1.2.3.4\\n2021/01/01 00:00:00 web1.example.com 1.2.3.4-->6.6.6.6\\x1b[2J"},
      {std::string(60000, 'x'), "error: InvalidIp:" + std::string(1024, 'x') + "... (60000 bytes)"},
      // A zero-width space is not white space; a byte that is not UTF-8 is
      // shown by its value.
      {"\xe2\x80\x8b"
       "1.2.3.4",
       "error: InvalidIp:\xe2\x80\x8b"
       "1.2.3.4"},
      {"1.2.3.4\xff", "error: InvalidIp:1.2.3.4\\xff"},  // Addresses that are never public fail
                                                         // like a malformed answer; private
      // ones pass.
      {"0.0.0.0", "error: InvalidIp:0.0.0.0"},
      {"127.0.0.1\n", "error: InvalidIp:127.0.0.1"},
      {"::ffff:127.0.0.1", "error: InvalidIp:::ffff:127.0.0.1"},
      {"169.254.1.1", "error: InvalidIp:169.254.1.1"},
      {"224.0.0.1", "error: InvalidIp:224.0.0.1"},
      {"240.0.0.1", "error: InvalidIp:240.0.0.1"},
      {"255.255.255.255", "error: InvalidIp:255.255.255.255"},
      {"::1", "error: InvalidIp:::1"},
      {"fe80::1", "error: InvalidIp:fe80::1"},
      {"10.1.2.3", "10.1.2.3"},
      {"192.168.0.1", "192.168.0.1"},
  };
  for (const auto& c : cases) {
    FakeTransport transport;
    transport.PushResponse(200, c.body);
    EXPECT_EQ(ProbeText(transport), c.want) << c.body;
  }
}

TEST(GetInetIp, StatusOtherThan200IsAnErrorWhateverTheBody) {
  for (int status : {204, 201, 301, 404, 500}) {
    FakeTransport transport;
    transport.PushResponse(status, "1.2.3.4");
    EXPECT_EQ(ProbeText(transport), "error: StatusCode=" + std::to_string(status));
  }
  FakeTransport broken_body;
  broken_body.set_body_failure("read tcp 127.0.0.1:1->127.0.0.1:2: connection reset by peer");
  broken_body.PushResponse(503);
  EXPECT_EQ(ProbeText(broken_body), "error: StatusCode=503");
}

TEST(GetInetIp, TransportAndBodyErrorsPassUnchanged) {
  FakeTransport refused;
  refused.PushError("dial tcp 127.0.0.1:9: connect: connection refused");
  EXPECT_EQ(ProbeText(refused), "error: dial tcp 127.0.0.1:9: connect: connection refused");

  FakeTransport reset;
  reset.set_body_failure("read tcp 127.0.0.1:1->127.0.0.1:2: connection reset by peer");
  reset.PushResponse(200, "1.2.3.4");
  EXPECT_EQ(ProbeText(reset), "error: read tcp 127.0.0.1:1->127.0.0.1:2: connection reset by peer");
}

TEST(GetInetIp, BodyOverTheCapFailsTheRead) {
  FakeTransport transport;
  transport.PushResponse(200, std::string(kProbeMaxBodyBytes, ' ') + "1.2.3.4");
  Result<std::string> r = Probe(transport, platform::WebProxyRules(), "http://127.0.0.1/");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text().rfind("InvalidIp:", 0), std::string::npos) << r.error().Text();

  FakeTransport at_cap;
  at_cap.PushResponse(200, std::string(kProbeMaxBodyBytes - 7, ' ') + "1.2.3.4");
  EXPECT_EQ(ProbeText(at_cap), "1.2.3.4");
}

TEST(GetInetIp, SendsABoundedPlainGet) {
  FakeTransport transport;
  transport.PushResponse(200, "1.2.3.4");
  ASSERT_EQ(ProbeText(transport, "https://127.0.0.1:8443/myip.php"), "1.2.3.4");
  ASSERT_EQ(transport.request_count(), 1u);
  const platform::HttpRequest r = transport.requests()[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.url, "https://127.0.0.1:8443/myip.php");
  EXPECT_TRUE(r.headers.empty());
  EXPECT_TRUE(r.body.empty());
  EXPECT_EQ(r.proxy, "");
  EXPECT_EQ(r.max_redirects, 10);
  EXPECT_EQ(r.connect_timeout_ms, 10'000);
  EXPECT_EQ(r.timeout_ms, 30'000);
  EXPECT_EQ(r.max_body_bytes, 64u * 1024);
  EXPECT_EQ(r.sink, nullptr);
  EXPECT_EQ(r.family, platform::IpFamily::kAny);
}

TEST(GetInetIp, ProxyComesFromTheGivenRules) {
  const platform::WebProxyRules env(
      {.HTTP_PROXY = "http://127.0.0.1:3128", .NO_PROXY = "203.0.113.8"});
  FakeTransport transport;
  transport.set_responder([](const platform::HttpRequest&) -> FakeTransport::Answer {
    return FakeTransport::Response(200, "1.2.3.4");
  });
  // Nothing is contacted: the fake only records where the request would go.
  ASSERT_TRUE(Probe(transport, env, "http://203.0.113.7/myip.php").ok());
  ASSERT_TRUE(Probe(transport, env, "http://203.0.113.8/myip.php").ok());
  const auto requests = transport.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].proxy, "http://127.0.0.1:3128");
  EXPECT_EQ(requests[1].proxy, "");
}

TEST(GetInetIp, AFamilyTakesOnlyItsOwnAddressesWhateverTheConnection) {
  const struct {
    IpFamily family;
    IpFamily connection;
    std::string body;
    std::string want;
  } cases[] = {
      {IpFamily::kIpv4, IpFamily::kIpv4, "198.51.100.7\n", "198.51.100.7"},
      {IpFamily::kIpv4, IpFamily::kIpv4, "::ffff:198.51.100.7", "198.51.100.7"},
      {IpFamily::kIpv4, IpFamily::kIpv4, "2001:db8::7", "error: InvalidIp:2001:db8::7"},
      {IpFamily::kIpv6, IpFamily::kIpv6, "2001:0DB8:0000:0000:0000:0000:0000:0007\r\n",
       "2001:db8::7"},
      {IpFamily::kIpv6, IpFamily::kIpv6, "2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
      {IpFamily::kIpv6, IpFamily::kIpv6, "3fff:ffff::1", "3fff:ffff::1"},
      {IpFamily::kIpv6, IpFamily::kIpv6, "2001:db8::c633:6407", "2001:db8::c633:6407"},
      {IpFamily::kIpv6, IpFamily::kIpv6, "2001:db8::198.51.100.7", "2001:db8::c633:6407"},
      // Outside 2000::/3: never a host's global address.
      {IpFamily::kIpv6, IpFamily::kIpv6, "::1", "error: InvalidIp:::1"},
      {IpFamily::kIpv6, IpFamily::kIpv6, "fe80::1", "error: InvalidIp:fe80::1"},
      {IpFamily::kIpv6, IpFamily::kIpv6, "fd00::1", "error: InvalidIp:fd00::1"},
      {IpFamily::kIpv6, IpFamily::kIpv6, "ff02::1", "error: InvalidIp:ff02::1"},
      {IpFamily::kIpv6, IpFamily::kIpv6, "4000::1", "error: InvalidIp:4000::1"},
      {IpFamily::kIpv6, IpFamily::kIpv6, "1fff:ffff::1", "error: InvalidIp:1fff:ffff::1"},
      {IpFamily::kIpv6, IpFamily::kIpv6, "::", "error: InvalidIp:::"},
      {IpFamily::kIpv6, IpFamily::kIpv6, "198.51.100.7", "error: InvalidIp:198.51.100.7"},
      {IpFamily::kIpv6, IpFamily::kIpv6, "::ffff:198.51.100.7",
       "error: InvalidIp:::ffff:198.51.100.7"},
      {IpFamily::kIpv6, IpFamily::kIpv6, "2001:db8::7%eth0", "error: InvalidIp:2001:db8::7%eth0"},
      // The single ring connects over either family and still takes IPv4
      // answers only.
      {IpFamily::kIpv4, IpFamily::kAny, "198.51.100.7", "198.51.100.7"},
      {IpFamily::kIpv4, IpFamily::kAny, "::ffff:198.51.100.7", "198.51.100.7"},
      {IpFamily::kIpv4, IpFamily::kAny, "2001:db8::5", "error: InvalidIp:2001:db8::5"},
      {IpFamily::kIpv4, IpFamily::kAny, " 2001:DB8::5\r\n", "error: InvalidIp:2001:DB8::5"},
  };
  for (const auto& c : cases) {
    FakeTransport transport;
    transport.PushResponse(200, c.body);
    Result<std::string> r = getInetIp(transport, platform::WebProxyRules(), "http://127.0.0.1/",
                                      c.family, c.connection);
    EXPECT_EQ(r.ok() ? r.value() : "error: " + r.error().Text(), c.want) << c.body;
    ASSERT_EQ(transport.request_count(), 1u);
    EXPECT_EQ(transport.requests()[0].family, c.connection);
  }
}

TEST(GetInetIp, EmptyUrlGoesToTheTransport) {
  FakeTransport transport;
  transport.PushError("unsupported protocol scheme \"\"");
  EXPECT_EQ(ProbeText(transport, ""), "error: unsupported protocol scheme \"\"");
  ASSERT_EQ(transport.request_count(), 1u);
  EXPECT_EQ(transport.requests()[0].url, "");
}

}  // namespace
}  // namespace kiro::address
