#include "agent/once.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "testing/fake_clock.h"
#include "testing/fake_random.h"
#include "testing/fake_zone.h"
#include "testing/log_capture.h"

namespace kiro {
namespace {

constexpr const char* kZone = "example.com";
constexpr const char* kAddress = "198.51.100.7";
constexpr const char* kAddress6 = "2001:db8::7";

// Echo URLs: "down" fails, "empty" answers nothing, any other answers kAddress
// (kAddress6 on the IPv6 ring).
Result<std::string> Echo(const std::string& url) {
  if (url == "http://down/") return Error::Plain("connection refused");
  if (url == "http://empty/") return std::string();
  return std::string(kAddress);
}

Result<std::string> Echo6(const std::string& url) {
  if (url == "http://down/") return Error::Plain("connection refused");
  return std::string(kAddress6);
}

// One round with the fakes of a test.
int Round(records::DnsRecTable& table, const std::string& nid, const std::string& urls,
          const std::string& urls6, records::RecordService& zone, Logger& log) {
  static const address::Probe probe = Echo;
  static const address::Probe probe6 = Echo6;
  testing::FakeClock clock;
  testing::FakeRandom random;
  return RunOnce(table, OnceSettings{nid, kZone, urls, urls6},
                 OnceDeps{probe, probe6, zone, clock, random, log});
}

class OnceTest : public ::testing::Test {
 protected:
  int Run(const std::string& nid, const std::string& urls, const std::string& urls6 = "") {
    return Round(table_, nid, urls, urls6, zone_, log_);
  }

  std::map<std::string, std::string> Records(const std::string& type) const {
    std::map<std::string, std::string> out;
    for (const records::DnsRec& r : zone_.records()) {
      if (r.Type == type) out[r.RR] = r.Val;
    }
    return out;
  }
  std::map<std::string, std::string> ARecords() const { return Records("A"); }

  std::vector<std::string> Ops() const {
    std::vector<std::string> ops;
    for (const testing::FakeZone::Call& c : zone_.calls()) ops.push_back(c.op);
    return ops;
  }

  testing::FakeClock clock_;
  testing::LogCapture sink_;
  Logger log_{clock_, sink_};
  testing::FakeZone zone_{kZone};
  records::DnsRecTable table_;
};

TEST_F(OnceTest, CreatesMissingAndUpdatesStaleRecordsThenReportsCurrent) {
  zone_.Put("A", "web1", "203.0.113.10");
  zone_.Put("TXT", "db1", "v=spf1 -all");
  zone_.Put("A", "other", "192.0.2.1");
  EXPECT_EQ(Run("web1,db1", "http://down/,http://empty/,http://echo/"), kOnceCurrent);
  EXPECT_EQ(ARecords(), (std::map<std::string, std::string>{
                            {"web1", kAddress}, {"db1", kAddress}, {"other", "192.0.2.1"}}));
  EXPECT_EQ(Ops(), (std::vector<std::string>{"DnsList", "DnsAddRec", "DnsList", "DnsUpdate",
                                             "DnsUpdate"}));
  const std::vector<std::string> bodies = sink_.bodies();
  ASSERT_GE(bodies.size(), 3U);
  EXPECT_EQ(bodies[0], "http://down/  connection refused");
  EXPECT_EQ(bodies[1], "http://empty/  ");
  EXPECT_EQ(bodies[2], std::string("http://echo/ ") + kAddress);
}

TEST_F(OnceTest, CurrentRecordsCostOneListingAndNoUpdate) {
  zone_.Put("A", "web1", kAddress);
  EXPECT_EQ(Run("web1", "http://echo/"), kOnceCurrent);
  EXPECT_EQ(Ops(), std::vector<std::string>{"DnsList"});
}

TEST_F(OnceTest, EveryFailureEndsInStatusOne) {
  struct Case {
    const char* what;
    const char* urls;
    void (*fault)(testing::FakeZone&);
    std::vector<std::string> ops;
  };
  const std::vector<Case> cases = {
      {"every echo URL failed", "http://down/,http://empty/", [](testing::FakeZone&) {}, {}},
      {"the listing failed",
       "http://echo/",
       [](testing::FakeZone& z) { z.set_list_failure(Error::Plain("list")); },
       {"DnsList"}},
      {"the missing record could not be created",
       "http://echo/",
       [](testing::FakeZone& z) { z.set_add_failure(Error::Plain("add")); },
       {"DnsList", "DnsAddRec", "DnsUpdate"}},
      {"the update failed",
       "http://echo/",
       [](testing::FakeZone& z) { z.set_update_failure(Error::Plain("update")); },
       {"DnsList", "DnsAddRec", "DnsList", "DnsUpdate", "DnsUpdate"}},
      // A call that got no answer ends the round's calls: the rest would
      // only wait out the same time-outs.
      {"the creation got no answer",
       "http://echo/",
       [](testing::FakeZone& z) {
         z.set_add_failure(Error::ApiClient("SDK.TimeoutError", "timed out"));
       },
       {"DnsList", "DnsAddRec"}},
      {"the update got no answer",
       "http://echo/",
       [](testing::FakeZone& z) {
         z.set_update_failure(Error::ApiClient("SDK.TimeoutError", "timed out"));
       },
       {"DnsList", "DnsAddRec", "DnsList", "DnsUpdate"}},
  };
  for (const Case& c : cases) {
    testing::FakeZone zone(kZone);
    zone.Put("A", "web1", "203.0.113.10");
    c.fault(zone);
    testing::LogCapture sink;
    Logger log(clock_, sink);
    records::DnsRecTable table;
    EXPECT_EQ(Round(table, "web1,db1", c.urls, "", zone, log), kOnceFailed) << c.what;
    std::vector<std::string> ops;
    for (const testing::FakeZone::Call& call : zone.calls()) ops.push_back(call.op);
    EXPECT_EQ(ops, c.ops) << c.what;
  }
}

TEST_F(OnceTest, DualStackKeepsBothFamiliesAndNeitherWaitsForTheOther) {
  zone_.Put("A", "web1", "203.0.113.10");
  zone_.Put("AAAA", "web1", "2001:db8::1");
  EXPECT_EQ(Run("web1,db1", "http://echo/", "http://echo6/"), kOnceCurrent);
  EXPECT_EQ(ARecords(),
            (std::map<std::string, std::string>{{"web1", kAddress}, {"db1", kAddress}}));
  EXPECT_EQ(Records("AAAA"),
            (std::map<std::string, std::string>{{"web1", kAddress6}, {"db1", kAddress6}}));

  // No IPv6 answer: the A records are still kept, and the round reports the
  // family it could not keep.
  testing::FakeZone zone(kZone);
  zone.Put("A", "web1", "203.0.113.10");
  zone.Put("AAAA", "web1", "2001:db8::1");
  testing::LogCapture sink;
  Logger log(clock_, sink);
  records::DnsRecTable table;
  EXPECT_EQ(Round(table, "web1", "http://echo/", "http://down/", zone, log), kOnceFailed);
  std::map<std::string, std::string> held;
  for (const records::DnsRec& r : zone.records()) held[r.Type] = r.Val;
  EXPECT_EQ(held, (std::map<std::string, std::string>{{"A", kAddress}, {"AAAA", "2001:db8::1"}}));

  // No IPv4 answer: the AAAA records are still kept.
  testing::FakeZone zone4(kZone);
  zone4.Put("A", "web1", "203.0.113.10");
  records::DnsRecTable table4;
  EXPECT_EQ(Round(table4, "web1", "http://down/", "http://echo6/", zone4, log), kOnceFailed);
  held.clear();
  for (const records::DnsRec& r : zone4.records()) held[r.Type] = r.Val;
  EXPECT_EQ(held, (std::map<std::string, std::string>{{"A", "203.0.113.10"}, {"AAAA", kAddress6}}));
}

}  // namespace
}  // namespace kiro
