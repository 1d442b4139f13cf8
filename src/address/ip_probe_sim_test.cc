// The probe over the real transport against the simulator's echo, which
// listens on 127.0.0.1 and ::1 and answers each family with its own address.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "address/ip_probe.h"
#include "platform/http_transport.h"
#include "testing/sim_suite.h"

namespace kiro::address {
namespace {

using platform::IpFamily;

class ProbeSimTest : public testing::SimSuite<ProbeSimTest> {
 protected:
  std::string Probe(const std::string& url, IpFamily family, IpFamily connection) {
    Result<std::string> r =
        getInetIp(*transport_, platform::WebProxyRules(), url, family, connection);
    return r.ok() ? r.value() : "error: " + r.error().Text();
  }

  std::unique_ptr<platform::HttpTransport> transport_ = platform::HttpTransport::Create({});
};

TEST_F(ProbeSimTest, EachFamilyConnectsOnlyOverItsOwnAddresses) {
  const std::string url4 = sim_->echo_url();
  const std::string url6 = sim_->echo6_url();
  if (url6.empty()) GTEST_SKIP() << "no IPv6 loopback address";
  ASSERT_TRUE(sim_->SetEcho("2001:0db8:0:0::7\r\n", 200, 6).ok());

  EXPECT_EQ(Probe(url4, IpFamily::kIpv4, IpFamily::kIpv4), "198.51.100.7");
  EXPECT_EQ(Probe(url6, IpFamily::kIpv6, IpFamily::kIpv6), "2001:db8::7");
  EXPECT_EQ(Probe(url4, IpFamily::kIpv4, IpFamily::kAny), "198.51.100.7");
  EXPECT_EQ(Probe(url6, IpFamily::kIpv6, IpFamily::kAny), "2001:db8::7");

  // An address literal of the other family is refused before the request.
  const std::string v4_on_v6 = Probe(url4, IpFamily::kIpv6, IpFamily::kIpv6);
  EXPECT_EQ(v4_on_v6.rfind("error: ", 0), 0U) << v4_on_v6;
  EXPECT_EQ(Probe(url6, IpFamily::kIpv4, IpFamily::kIpv4).rfind("error: ", 0), 0U);
  Result<std::vector<testing::SimHttpRequest>> seen = sim_->HttpRequests();
  ASSERT_TRUE(seen.ok());
  EXPECT_EQ(seen.value().size(), 4U);
}

TEST_F(ProbeSimTest, AnAnswerOfTheOtherFamilyOrNotGlobalFailsLikeAMalformedOne) {
  if (sim_->echo6_url().empty()) GTEST_SKIP() << "no IPv6 loopback address";
  ASSERT_TRUE(sim_->SetEcho("2001:db8::9\n", 200, 4).ok());
  EXPECT_EQ(Probe(sim_->echo_url(), IpFamily::kIpv4, IpFamily::kIpv4),
            "error: InvalidIp:2001:db8::9");
  ASSERT_TRUE(sim_->SetEcho("fe80::1\n", 200, 6).ok());
  EXPECT_EQ(Probe(sim_->echo6_url(), IpFamily::kIpv6, IpFamily::kIpv6), "error: InvalidIp:fe80::1");
  ASSERT_TRUE(sim_->SetEcho("198.51.100.9\n", 200, 6).ok());
  EXPECT_EQ(Probe(sim_->echo6_url(), IpFamily::kIpv6, IpFamily::kIpv6),
            "error: InvalidIp:198.51.100.9");
  // The IPv4 ring reaching its echo over IPv6 still takes only IPv4.
  ASSERT_TRUE(sim_->SetEcho("2001:db8::9\n", 200, 6).ok());
  EXPECT_EQ(Probe(sim_->echo6_url(), IpFamily::kIpv4, IpFamily::kAny),
            "error: InvalidIp:2001:db8::9");
}

}  // namespace
}  // namespace kiro::address
