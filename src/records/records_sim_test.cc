// The record operations and the two tasks end to end: real libcurl over
// HTTPS against the local provider simulator, signatures checked.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/logger.h"
#include "records/api_record_service.h"
#include "records/dns_ops.h"
#include "records/dns_rec_sync.h"
#include "records/dns_updator.h"
#include "testing/fake_api_runtime.h"
#include "testing/fake_clock.h"
#include "testing/fake_random.h"
#include "testing/log_capture.h"
#include "testing/sim_server.h"
#include "testing/sim_suite.h"

namespace kiro::records {
namespace {

using testing::SimFault;
using testing::SimRecord;

const AccessKeyPair kKeys{"testid", "testsecret"};
constexpr char kZone[] = "example.com";

class RecordsSimTest : public testing::SimSuite<RecordsSimTest> {
 protected:
  void SetUp() override {
    SimSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The fake runtime with the real transport, random source and time.
    rt_.clock.Advance(std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count() -
                      rt_.clock.NowNanos());
    rt_.runtime.random = &platform::RandomSource::System();
    rt_.runtime.new_transport = [] {
      return platform::HttpTransport::Create({.ca_file = sim_->ca_file()});
    };
    rt_.runtime.location_host = sim_->api_host();
  }

  static void Seed(const std::vector<SimRecord>& records) {
    ASSERT_TRUE(sim_->SeedZone(kZone, records).ok());
  }

  static std::vector<SimRecord> Zone() {
    Result<std::vector<SimRecord>> zone = sim_->Zone(kZone);
    EXPECT_TRUE(zone.ok()) << zone.error().Text();
    return zone.ok() ? zone.value() : std::vector<SimRecord>{};
  }

  static size_t Seen(std::string_view action) {
    Result<std::vector<testing::SimApiRequest>> seen = sim_->ApiRequests(action);
    EXPECT_TRUE(seen.ok()) << seen.error().Text();
    return seen.ok() ? seen.value().size() : 0;
  }

  testing::FakeApiRuntime rt_;
};

TEST_F(RecordsSimTest, ListAddAndUpdate) {
  Seed({{"web1", "A", "198.51.100.1", "42"}, {"web1", "TXT", "v=spf1 -all", "43"}});

  Result<ZonePage> listed = DnsList(kKeys, kZone, rt_.runtime);
  ASSERT_TRUE(listed.ok()) << listed.error().Text();
  EXPECT_EQ(listed.value().total_count, 2);
  EXPECT_EQ(listed.value().records,
            (std::vector<DnsRec>{
                {.RecId = "42", .Type = "A", .RR = "web1", .Val = "198.51.100.1", .Dom = kZone},
                {.RecId = "43", .Type = "TXT", .RR = "web1", .Val = "v=spf1 -all", .Dom = kZone}}));

  DnsRec web2{.RecId = "", .Type = "A", .RR = "web2", .Val = "127.0.0.1", .Dom = kZone};
  Error err = DnsAddRec(kKeys, web2, rt_.runtime);
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_FALSE(web2.RecId.empty());

  const DnsRec web1{.RecId = "42", .Type = "A", .RR = "web1", .Val = "203.0.113.7", .Dom = kZone};
  err = DnsUpdate(kKeys, web1, rt_.runtime);
  ASSERT_TRUE(err.ok()) << err.Text();

  const std::vector<SimRecord> zone = Zone();
  ASSERT_EQ(zone.size(), 3U);
  EXPECT_EQ(zone[0].value, "203.0.113.7");
  EXPECT_EQ(zone[1].value, "v=spf1 -all");
  EXPECT_EQ(zone[2].rr, "web2");
  EXPECT_EQ(zone[2].record_id, web2.RecId);
  EXPECT_EQ(zone[2].value, "127.0.0.1");
}

TEST_F(RecordsSimTest, RefusalsComeBackAsTheServersErrors) {
  Seed({{"web1", "A", "198.51.100.1", "42"}});

  DnsRec dup{.RecId = "", .Type = "A", .RR = "web1", .Val = "198.51.100.1", .Dom = kZone};
  Error err = DnsAddRec(kKeys, dup, rt_.runtime);
  EXPECT_EQ(err.kind(), Error::Kind::kApiServer);
  EXPECT_EQ(err.server().code, "DomainRecordDuplicate");
  EXPECT_TRUE(dup.RecId.empty());

  const DnsRec wrong{.RecId = "999", .Type = "A", .RR = "web1", .Val = "203.0.113.7", .Dom = kZone};
  err = DnsUpdate(kKeys, wrong, rt_.runtime);
  EXPECT_EQ(err.kind(), Error::Kind::kApiServer);
  EXPECT_EQ(err.server().code, "DomainRecordNotBelongToUser");

  const Result<ZonePage> listed = DnsList(kKeys, "example.org", rt_.runtime);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().server().code, "InvalidDomainName.NoExist");
  EXPECT_EQ(Zone()[0].value, "198.51.100.1");
}

TEST_F(RecordsSimTest, NodeRecordOnTheThirdPageOfALargeZoneIsFound) {
  std::vector<SimRecord> records;
  records.reserve(250);
  for (int i = 0; i < 250; ++i) {
    records.push_back({"host" + std::to_string(i), "A", "192.0.2." + std::to_string(i), "", 600});
  }
  records[230].rr = "web1";
  Seed(records);

  const Result<ZonePage> listed = DnsList(kKeys, kZone, rt_.runtime);
  ASSERT_TRUE(listed.ok()) << listed.error().Text();
  EXPECT_EQ(listed.value().records.size(), 100U);
  EXPECT_EQ(listed.value().total_count, 250);
  // Loose matches of the service ("web1" in "xweb1") are left out.
  ASSERT_TRUE(sim_->SeedZone(kZone,
                             [&] {
                               std::vector<SimRecord> more = records;
                               more.push_back({"xweb1", "A", "192.0.2.9", "", 600});
                               more.push_back({"web1", "TXT", "x", "", 600});
                               more.push_back({"web1", "AAAA", "2001:db8::230", "", 600});
                               return more;
                             }())
                  .ok());
  const Result<std::vector<DnsRec>> found = DnsLookup(kKeys, kZone, "web1", false, rt_.runtime);
  ASSERT_TRUE(found.ok()) << found.error().Text();
  ASSERT_EQ(found.value().size(), 1U);
  EXPECT_EQ(found.value()[0].Val, "192.0.2.230");
  // With AAAA records asked for too, both families come in the one call.
  const Result<std::vector<DnsRec>> both = DnsLookup(kKeys, kZone, "web1", true, rt_.runtime);
  ASSERT_TRUE(both.ok()) << both.error().Text();
  ASSERT_EQ(both.value().size(), 2U);
  EXPECT_EQ(both.value()[0].Type, "A");
  EXPECT_EQ(both.value()[1].Type, "AAAA");
  EXPECT_EQ(both.value()[1].Val, "2001:db8::230");

  // The synchroniser finds it at the cost of the first page and one lookup,
  // and creates nothing.
  testing::FakeClock clock;
  testing::FakeRandom random;
  testing::LogCapture capture;
  Logger log(clock, capture);
  DnsRecTable table;
  ApiRecordService service(kKeys, rt_.runtime);
  DnsRecSync sync(table, SyncSettings{"web1", kZone}, service, clock, clock, random, log, [] {});
  ASSERT_TRUE(sim_->ClearRequests().ok());
  EXPECT_EQ(sync.Step(), PassEnd::kSettled);
  EXPECT_EQ(Seen("DescribeDomainRecords"), 1U);
  EXPECT_EQ(Seen("DescribeSubDomainRecords"), 1U);
  EXPECT_EQ(Seen("AddDomainRecord"), 0U);
  ASSERT_EQ(capture.bodies().size(), 1U);
  EXPECT_EQ(capture.bodies()[0], "web1.example.com[" + found.value()[0].RecId + ",A]:192.0.2.230");
}

TEST_F(RecordsSimTest, SyncCreatesUpdatorPointsAndAFailedUpdateIsRepaired) {
  Seed({{"web1", "A", "198.51.100.1", "42"}, {"web1", "TXT", "v=spf1 -all", "43"}});
  testing::FakeClock clock;
  testing::LogCapture capture;
  Logger log(clock, capture);
  DnsRecTable table;
  ApiRecordService service(kKeys, rt_.runtime);
  int raised = 0;
  testing::FakeRandom random;
  DnsRecSync sync(table, SyncSettings{"web1,web2", kZone}, service, clock, clock, random, log,
                  [&] { ++raised; });
  DnsUpdator updator(table, kZone, service, clock, random, log);

  EXPECT_EQ(sync.Step(), PassEnd::kCreated);
  EXPECT_EQ(sync.Step(), PassEnd::kSettled);
  EXPECT_EQ(raised, 1);
  const std::string web2 = Zone().back().record_id;
  updator.Update("203.0.113.7");
  EXPECT_EQ(capture.bodies(),
            (std::vector<std::string>{"web1.example.com[42,A]:198.51.100.1",
                                      "Warn: auto add A record: web2.example.com",
                                      "web2.example.com[" + web2 + ",A]:127.0.0.1",
                                      "web1.example.com 198.51.100.1-->203.0.113.7",
                                      "web2.example.com 127.0.0.1-->203.0.113.7"}));
  capture.Clear();
  for (const SimRecord& r : Zone()) {
    EXPECT_EQ(r.value, r.type == "A" ? "203.0.113.7" : "v=spf1 -all") << r.rr << " " << r.type;
  }

  // The next update of web1 is throttled once: one plain line, the round
  // ends, and the retry sends both.
  SimFault refusal;
  refusal.match = "UpdateDomainRecord";
  refusal.status = 400;
  refusal.code = "Throttling.User";
  refusal.message = "Request was denied due to user flow control.";
  ASSERT_TRUE(sim_->AddFaults({refusal}).ok());
  EXPECT_FALSE(updator.Update("203.0.113.8"));
  EXPECT_EQ(capture.bodies(),
            (std::vector<std::string>{
                "ErrDnsUpdate throttled: the DNS service refused UpdateDomainRecord for "
                "web1.example.com (Throttling.User: too many API calls on this account); tried "
                "again after a pause"}));
  capture.Clear();
  EXPECT_TRUE(updator.Update("203.0.113.8"));
  EXPECT_EQ(capture.bodies(),
            (std::vector<std::string>{"web1.example.com 203.0.113.7-->203.0.113.8",
                                      "web2.example.com 203.0.113.7-->203.0.113.8"}));
  EXPECT_EQ(Zone()[0].value, "203.0.113.8");
  EXPECT_EQ(Zone()[1].value, "v=spf1 -all");
}

}  // namespace
}  // namespace kiro::records
