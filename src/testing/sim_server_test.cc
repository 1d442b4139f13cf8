#include "testing/sim_server.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "platform/http_transport.h"
#include "testing/sim_suite.h"

namespace kiro::testing {
namespace {

// One simulator for the whole suite; each test starts from Reset.
class SimServerTest : public testing::SimSuite<SimServerTest> {
 protected:
  static platform::HttpResult Get(const std::string& url,
                                  const platform::TransportOptions& options = {}) {
    platform::HttpRequest request;
    request.url = url;
    request.connect_timeout_ms = 2000;
    request.timeout_ms = 5000;
    return platform::HttpTransport::Create(options)->Send(request);
  }
};

TEST_F(SimServerTest, ReadyFileGivesPortsAndCa) {
  EXPECT_GT(sim_->api_port(), 0);
  EXPECT_GT(sim_->http_port(), 0);
  EXPECT_NE(sim_->api_port(), sim_->http_port());
  EXPECT_EQ(sim_->api_host(), "localhost:" + std::to_string(sim_->api_port()));
  Result<std::string> ca = platform::ReadSmallFile(sim_->ca_file(), 1 << 16);
  ASSERT_TRUE(ca.ok()) << ca.error().Text();
  EXPECT_NE(ca.value().find("-----BEGIN CERTIFICATE-----"), std::string::npos);
}

TEST_F(SimServerTest, SeededZoneReadsBackInOrder) {
  ASSERT_TRUE(sim_->SeedZone("example.org", {{"web1", "A", "192.0.2.1", "", 600},
                                             {"web1", "MX", "mail.example.org", "777", 300},
                                             {"txt", "TXT", "v=spf1 -all \"q\"", "", 600, true}})
                  .ok());
  Result<std::vector<SimRecord>> zone = sim_->Zone("example.org");
  ASSERT_TRUE(zone.ok()) << zone.error().Text();
  ASSERT_EQ(zone.value().size(), 3u);
  EXPECT_EQ(zone.value()[0].type, "A");
  EXPECT_FALSE(zone.value()[0].record_id.empty());
  EXPECT_EQ(zone.value()[1].record_id, "777");
  EXPECT_EQ(zone.value()[1].ttl, 300);
  EXPECT_EQ(zone.value()[2].value, "v=spf1 -all \"q\"");
  EXPECT_TRUE(zone.value()[2].locked);

  EXPECT_FALSE(sim_->Zone("example.net").ok());
  ASSERT_TRUE(sim_->SetRecordLocked("777", true).ok());
  EXPECT_FALSE(sim_->SetRecordLocked("778", true).ok());
  zone = sim_->Zone("example.org");
  ASSERT_TRUE(zone.ok()) << zone.error().Text();
  EXPECT_FALSE(zone.value()[0].locked);
  EXPECT_TRUE(zone.value()[1].locked);
  ASSERT_TRUE(sim_->Reset().ok());
  EXPECT_FALSE(sim_->Zone("example.org").ok());
  Result<std::vector<SimRecord>> start_zone = sim_->Zone(kSimZone);
  ASSERT_TRUE(start_zone.ok());
  EXPECT_TRUE(start_zone.value().empty());
}

TEST_F(SimServerTest, EchoAnswersWhatWasSetAndFaultsComeFirst) {
  platform::HttpResult first = Get(sim_->echo_url());
  ASSERT_TRUE(first.ok()) << first.error().Text();
  EXPECT_EQ(first.value().body, kSimEchoBody);

  ASSERT_TRUE(sim_->SetEcho("203.0.113.9").ok());
  SimFault unavailable;
  unavailable.match = "echo";
  unavailable.status = 503;
  unavailable.body = "busy";
  SimFault reset;
  reset.match = "echo";
  reset.kind = SimFaultKind::kReset;
  ASSERT_TRUE(sim_->AddFaults({unavailable, reset}).ok());

  platform::HttpResult busy = Get(sim_->echo_url());
  ASSERT_TRUE(busy.ok()) << busy.error().Text();
  EXPECT_EQ(busy.value().status, 503);
  EXPECT_EQ(busy.value().body, "busy");
  EXPECT_FALSE(Get(sim_->echo_url()).ok());
  platform::HttpResult moved = Get(sim_->echo_url());
  ASSERT_TRUE(moved.ok()) << moved.error().Text();
  EXPECT_EQ(moved.value().body, "203.0.113.9");

  Result<std::vector<SimHttpRequest>> seen = sim_->HttpRequests();
  ASSERT_TRUE(seen.ok()) << seen.error().Text();
  ASSERT_EQ(seen.value().size(), 4u);
  EXPECT_EQ(seen.value()[1].fault, "status");
  EXPECT_EQ(seen.value()[2].fault, "reset");
  EXPECT_EQ(seen.value()[3].kind, "echo");
  EXPECT_EQ(seen.value()[3].path, "/myip.php");
}

TEST_F(SimServerTest, UpdateFileServedWithLastModifiedAndSignature) {
  ASSERT_TRUE(sim_->PutUpdateFile("kiro.exe", "binary", 1234567890, "sig").ok());
  const std::string base = "http://" + sim_->update_host() + "/soft/files/kiro.exe";
  platform::HttpResult file = Get(base);
  ASSERT_TRUE(file.ok()) << file.error().Text();
  EXPECT_EQ(file.value().body, "binary");
  EXPECT_EQ(file.value().Header("Last-Modified"), "Fri, 13 Feb 2009 23:31:30 GMT");
  platform::HttpResult sig = Get(base + ".sig");
  ASSERT_TRUE(sig.ok()) << sig.error().Text();
  EXPECT_EQ(sig.value().body, "sig");

  ASSERT_TRUE(sim_->PutUpdateFile("kiro.exe", "binary", std::nullopt, std::nullopt).ok());
  platform::HttpResult bare = Get(base);
  ASSERT_TRUE(bare.ok());
  EXPECT_FALSE(bare.value().Header("Last-Modified").has_value());
  platform::HttpResult no_sig = Get(base + ".sig");
  ASSERT_TRUE(no_sig.ok());
  EXPECT_EQ(no_sig.value().status, 404);
}

// The API port through libcurl: trusted only with the simulator's CA, and an
// unsigned request is refused the way the service refuses it, and recorded.
TEST_F(SimServerTest, ApiPortTrustsTestCaAndRecordsRequests) {
  const std::string url = "https://" + sim_->api_host() + "/?Action=DescribeDomainRecords";
  EXPECT_FALSE(Get(url).ok());
  const platform::TransportOptions trusting{.ca_file = sim_->ca_file()};
  platform::HttpResult refused = Get(url, trusting);
  ASSERT_TRUE(refused.ok()) << refused.error().Text();
  EXPECT_EQ(refused.value().status, 400);
  EXPECT_NE(refused.value().body.find("\"Code\":\"MissingVersion\""), std::string::npos)
      << refused.value().body;

  SimFault hang;
  hang.kind = SimFaultKind::kHang;
  ASSERT_TRUE(sim_->AddFaults({hang}).ok());
  platform::HttpRequest hung;
  hung.url = url;
  hung.timeout_ms = 300;
  EXPECT_FALSE(platform::HttpTransport::Create(trusting)->Send(hung).ok());

  Result<std::vector<SimApiRequest>> seen = sim_->ApiRequests("DescribeDomainRecords");
  ASSERT_TRUE(seen.ok()) << seen.error().Text();
  ASSERT_EQ(seen.value().size(), 2u);
  EXPECT_EQ(seen.value()[0].method, "GET");
  EXPECT_EQ(seen.value()[0].query, "Action=DescribeDomainRecords");
  EXPECT_EQ(seen.value()[0].params.at("Action"), "DescribeDomainRecords");
  EXPECT_EQ(seen.value()[0].status, 400);
  EXPECT_EQ(seen.value()[0].code, "MissingVersion");
  EXPECT_EQ(seen.value()[1].status, 0);
  EXPECT_EQ(seen.value()[1].fault, "hang");
  Result<std::vector<SimApiRequest>> others = sim_->ApiRequests("DescribeEndpoints");
  ASSERT_TRUE(others.ok());
  EXPECT_TRUE(others.value().empty());
}

// A fault that names request parameters meets only the requests that carry
// them; the others pass it by to the faults queued after it.
TEST_F(SimServerTest, FaultMatchesRequestParameters) {
  SimFault forbidden;
  forbidden.match = "DescribeSubDomainRecords";
  forbidden.params = {{"SubDomain", "bad.example.com"}, {"Type", "A"}};
  forbidden.status = 403;
  forbidden.code = "Forbidden.RAM";
  forbidden.message = "not allowed";
  forbidden.count = 100;
  ASSERT_TRUE(sim_->AddFaults({forbidden}).ok());
  const platform::TransportOptions trusting{.ca_file = sim_->ca_file()};
  auto status_of = [&](const std::string& query) {
    platform::HttpResult answer =
        Get("https://" + sim_->api_host() + "/?Action=DescribeSubDomainRecords&" + query, trusting);
    return answer.ok() ? answer.value().status : 0;
  };
  EXPECT_EQ(status_of("SubDomain=bad.example.com&Type=A"), 403);
  EXPECT_EQ(status_of("Type=A&SubDomain=bad.example.com"), 403);
  EXPECT_EQ(status_of("SubDomain=bad.example.com&Type=AAAA"), 400);
  EXPECT_EQ(status_of("SubDomain=good.example.com&Type=A"), 400);

  Result<std::vector<SimApiRequest>> seen = sim_->ApiRequests();
  ASSERT_TRUE(seen.ok()) << seen.error().Text();
  ASSERT_EQ(seen.value().size(), 4u);
  EXPECT_EQ(seen.value()[1].fault, "status");
  EXPECT_EQ(seen.value()[2].code, "MissingVersion");
}

// Transports that share one trust store check certificates as a transport
// reading its own does: the same answers, the same failures in the same
// words, and a changed bundle counts from the next connection on.
TEST_F(SimServerTest, SharedTrustChecksAsEachTransportWould) {
  const std::string url = "https://" + sim_->api_host() + "/?Action=DescribeDomainRecords";
  platform::HttpRequest request;
  request.url = url;
  request.connect_timeout_ms = 2000;
  request.timeout_ms = 5000;

  const platform::HttpTransportFactory trusting =
      platform::SharingTrust({.ca_file = sim_->ca_file()});
  for (int i = 0; i < 2; ++i) {
    platform::HttpResult answer = trusting()->Send(request);
    ASSERT_TRUE(answer.ok()) << answer.error().Text();
    EXPECT_EQ(answer.value().status, 400);
  }

  // A bundle rewritten while the transports live is read again: first a
  // CA that signs another simulator's server only, then this one's.
  Result<std::unique_ptr<SimServer>> other = SimServer::Start();
  ASSERT_TRUE(other.ok()) << other.error().Text();
  Result<std::string> other_ca = platform::ReadSmallFile(other.value()->ca_file(), 1 << 16);
  Result<std::string> own_ca = platform::ReadSmallFile(sim_->ca_file(), 1 << 16);
  ASSERT_TRUE(other_ca.ok() && own_ca.ok());
  const std::string bundle = other.value()->state_dir() + "/bundle.pem";
  ASSERT_TRUE(platform::ReplaceFileAtomically(bundle, other_ca.value()).ok());
  const platform::HttpTransportFactory rereading = platform::SharingTrust({.ca_file = bundle});
  EXPECT_FALSE(rereading()->Send(request).ok());
  ASSERT_TRUE(platform::ReplaceFileAtomically(bundle, own_ca.value()).ok());
  platform::HttpResult after = rereading()->Send(request);
  EXPECT_TRUE(after.ok()) << after.error().Text();

  const std::string missing = ::testing::TempDir() + "kiro-no-such-bundle.pem";
  for (const std::string& ca_file : {std::string(), missing}) {
    SCOPED_TRACE("bundle '" + ca_file + "'");
    platform::HttpResult shared = platform::SharingTrust({.ca_file = ca_file})()->Send(request);
    platform::HttpResult own = platform::HttpTransport::Create({.ca_file = ca_file})->Send(request);
    ASSERT_FALSE(shared.ok());
    ASSERT_FALSE(own.ok());
    EXPECT_EQ(shared.failure().phase, own.failure().phase);
    EXPECT_EQ(shared.failure().cause, own.failure().cause);
  }
}

TEST_F(SimServerTest, RefusedControlCallIsAnError) {
  SimFault unknown;
  unknown.count = 0;
  EXPECT_FALSE(sim_->AddFaults({unknown}).ok());
  Result<std::string> missing = sim_->Control("GET", "/control/nothing");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().Text().find("404"), std::string::npos) << missing.error().Text();
}

TEST(SimServerLife, EndsItsChildAndRemovesItsState) {
  if (!SimServer::PythonFound()) GTEST_SKIP() << "python3 is not on PATH";
  Result<std::unique_ptr<SimServer>> sim = SimServer::Start();
  ASSERT_TRUE(sim.ok()) << sim.error().Text();
  const std::string ready_file = sim.value()->state_dir() + "/sim.json";
  const std::string echo_url = sim.value()->echo_url();
  ASSERT_TRUE(platform::ReadSmallFile(ready_file, 1 << 16).ok());
  sim.value().reset();
  EXPECT_FALSE(platform::ReadSmallFile(ready_file, 1 << 16).ok());
  platform::HttpRequest request;
  request.url = echo_url;
  request.timeout_ms = 2000;
  EXPECT_FALSE(platform::HttpTransport::Create({})->Send(request).ok());
}

}  // namespace
}  // namespace kiro::testing
