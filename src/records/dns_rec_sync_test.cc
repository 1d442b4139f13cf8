#include "records/dns_rec_sync.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/wait_group.h"
#include "records/records_test_fixture.h"

namespace kiro::records {
namespace {

using Strings = std::vector<std::string>;
using TableView = std::map<std::string, std::string>;

class SyncTest : public RecordsTest {
 protected:
  DnsRecSync MakeSync(std::string nid, int32_t delay_secs = 60) {
    return DnsRecSync(table_, SyncSettings{std::move(nid), kZone, delay_secs}, zone_, clock_, log_,
                      [this] { ++raised_; });
  }

  int raised_ = 0;  // how often the readiness signal was raised
};

TEST(SyncPause, DependsOnHowThePassEnded) {
  struct Case {
    PassEnd end;
    int32_t delay_secs;
    int64_t pause;
  };
  const Case cases[] = {
      {PassEnd::kSettled, 60, 600},   {PassEnd::kSettled, 1, 600},
      {PassEnd::kCreated, 60, 0},     {PassEnd::kListFailed, 60, 30},
      {PassEnd::kListFailed, 61, 30}, {PassEnd::kListFailed, 3, 1},
      {PassEnd::kListFailed, 1, 0},   {PassEnd::kListFailed, 0, 0},
      {PassEnd::kListFailed, -7, 0},  {PassEnd::kListFailed, 2147483647, 1073741823},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PauseSeconds(c.end, c.delay_secs), c.pause)
        << "end " << static_cast<int>(c.end) << " delay_secs " << c.delay_secs;
  }
}

TEST(SyncTakesIn, ARecordThatIsNewOrDiffersInIdOrValue) {
  const DnsRec held{.RecId = "1", .Type = "A", .RR = "web1", .Val = "198.51.100.1", .Dom = kZone};
  struct Case {
    const char* what;
    bool empty;  // the entry holds nothing
    DnsRec listed;
    bool taken;
  };
  const auto with = [&](auto change) {
    DnsRec r = held;
    change(r);
    return r;
  };
  const Case cases[] = {
      {"same record", false, held, false},
      {"empty entry", true, held, true},
      {"other value", false, with([](DnsRec& r) { r.Val = "203.0.113.7"; }), true},
      {"other ID", false, with([](DnsRec& r) { r.RecId = "2"; }), true},
      {"other zone only", false, with([](DnsRec& r) { r.Dom = "example.org"; }), false},
  };
  for (const Case& c : cases) {
    const std::optional<DnsRec> entry = c.empty ? std::nullopt : std::optional<DnsRec>(held);
    EXPECT_EQ(TakesIn(entry, c.listed), c.taken) << c.what;
  }
}

TEST(SyncMapFor, OnlyTheNodeRecordTypesHaveAMap) {
  DnsRecTable table;
  EXPECT_EQ(MapFor(table, "A"), &table.dnsRecMap);
  EXPECT_EQ(MapFor(table, "AAAA"), &table.dnsRecMap6);
  for (const char* type : {"TXT", "MX", "CNAME", "a", "aaaa", "Aaaa", "", "A "}) {
    EXPECT_EQ(MapFor(table, type), nullptr) << type;
  }
}

TEST_F(SyncTest, BuildsOneEmptyEntryPerNodeCode) {
  table_.dnsRecMap["stale"] = DnsRec{};
  const DnsRecSync sync = MakeSync(" web1,,web2\t, web1 ,  ");
  EXPECT_EQ(Table(), (TableView{{"web1", ""}, {"web2", ""}}));
  EXPECT_TRUE(TakeOps().empty());
  EXPECT_TRUE(TakeLog().empty());
}

TEST_F(SyncTest, ExistingRecordsAreTakenInAndReadinessRaised) {
  const std::string id1 = zone_.Put("A", "web1", "198.51.100.1");
  zone_.Put("A", "other", "198.51.100.9");
  const std::string id2 = zone_.Put("A", "web2", "198.51.100.2");
  DnsRecSync sync = MakeSync("web1,web2");

  EXPECT_EQ(sync.Step(), PassEnd::kSettled);
  EXPECT_EQ(TakeLog(), (Strings{"web1.example.com[" + id1 + ",A]:198.51.100.1",
                                "web2.example.com[" + id2 + ",A]:198.51.100.2"}));
  EXPECT_EQ(TakeOps(), Strings{"DnsList"});
  EXPECT_EQ(raised_, 1);
  EXPECT_EQ(clock_.sleeps(), (std::vector<int64_t>{600 * kSecond}));
  EXPECT_EQ(Table(), (TableView{{"web1", "web1.example.com[" + id1 + ",A]:198.51.100.1"},
                                {"web2", "web2.example.com[" + id2 + ",A]:198.51.100.2"}}));

  // Nothing changed in the zone: the next pass logs nothing and does not
  // raise readiness again.
  EXPECT_EQ(sync.Step(), PassEnd::kSettled);
  EXPECT_TRUE(TakeLog().empty());
  EXPECT_EQ(raised_, 1);
  EXPECT_EQ(clock_.sleeps(), (std::vector<int64_t>{600 * kSecond, 600 * kSecond}));
}

TEST_F(SyncTest, ChangedValueOrNewIdIsTakenInAgain) {
  const std::string id1 = zone_.Put("A", "web1", "198.51.100.1");
  const std::string id2 = zone_.Put("A", "web2", "198.51.100.2");
  DnsRecSync sync = MakeSync("web1,web2");
  sync.Step();
  TakeLog();

  zone_.SetValue(id1, "203.0.113.7");
  zone_.Remove(id2);
  const std::string id3 = zone_.Put("A", "web2", "198.51.100.2");
  EXPECT_EQ(sync.Step(), PassEnd::kSettled);
  EXPECT_EQ(TakeLog(), (Strings{"web1.example.com[" + id1 + ",A]:203.0.113.7",
                                "web2.example.com[" + id3 + ",A]:198.51.100.2"}));
  EXPECT_EQ(raised_, 1);
}

TEST_F(SyncTest, DeletedRecordIsKeptAndNotCreatedAgain) {
  const std::string id = zone_.Put("A", "web1", "198.51.100.1");
  DnsRecSync sync = MakeSync("web1");
  sync.Step();
  zone_.Remove(id);
  TakeOps();
  TakeLog();

  EXPECT_EQ(sync.Step(), PassEnd::kSettled);
  EXPECT_EQ(TakeOps(), Strings{"DnsList"});
  EXPECT_TRUE(TakeLog().empty());
  EXPECT_EQ(Table(), (TableView{{"web1", "web1.example.com[" + id + ",A]:198.51.100.1"}}));
}

TEST_F(SyncTest, MissingRecordIsCreatedThenTakenInAtOnce) {
  const std::string id1 = zone_.Put("A", "web1", "198.51.100.1");
  DnsRecSync sync = MakeSync("web1,web2");

  EXPECT_EQ(sync.Step(), PassEnd::kCreated);
  EXPECT_EQ(TakeLog(), (Strings{"web1.example.com[" + id1 + ",A]:198.51.100.1",
                                "Warn: auto add A record: web2.example.com"}));
  const std::vector<testing::FakeZone::Call> calls = zone_.calls();
  ASSERT_EQ(calls.size(), 2U);
  EXPECT_EQ(calls[1].op, "DnsAddRec");
  EXPECT_EQ(calls[1].rec,
            (DnsRec{.RecId = "", .Type = "A", .RR = "web2", .Val = "127.0.0.1", .Dom = kZone}));
  TakeOps();
  // The created record is not put into the table; no pause, no readiness.
  EXPECT_EQ(Table().at("web2"), "");
  EXPECT_TRUE(clock_.sleeps().empty());
  EXPECT_EQ(raised_, 0);

  EXPECT_EQ(sync.Step(), PassEnd::kSettled);
  const std::string id2 = zone_.records().back().RecId;
  EXPECT_EQ(TakeLog(), Strings{"web2.example.com[" + id2 + ",A]:127.0.0.1"});
  EXPECT_EQ(TakeOps(), Strings{"DnsList"});
  EXPECT_EQ(raised_, 1);
  EXPECT_EQ(clock_.sleeps(), (std::vector<int64_t>{600 * kSecond}));
}

TEST_F(SyncTest, FailedCreationIsLoggedAndTriedAgainNextPass) {
  Error::ServerFields refused;
  refused.status = 400;
  refused.request_id = "R-1";
  refused.code = "DomainRecordDuplicate";
  refused.message = "The DNS record already exists.";
  const Error err = Error::ApiServer(refused);
  zone_.set_add_failure(err);
  DnsRecSync sync = MakeSync("web1");

  EXPECT_EQ(sync.Step(), PassEnd::kSettled);
  // The error's text goes into the line unchanged, line ends included.
  EXPECT_EQ(capture_.lines().size(), 1U);
  EXPECT_EQ(TakeLog(), Strings{"请联系管理员添加A记录: web1.example.com " + err.Text()});
  EXPECT_EQ(TakeOps(), (Strings{"DnsList", "DnsAddRec"}));
  EXPECT_EQ(raised_, 1);
  EXPECT_EQ(clock_.sleeps(), (std::vector<int64_t>{600 * kSecond}));
  EXPECT_EQ(Table().at("web1"), "");

  zone_.set_add_failure(Error());
  EXPECT_EQ(sync.Step(), PassEnd::kCreated);
  EXPECT_EQ(TakeLog(), Strings{"Warn: auto add A record: web1.example.com"});
  EXPECT_EQ(sync.Step(), PassEnd::kSettled);
  EXPECT_EQ(TakeLog().size(), 1U);
  EXPECT_EQ(raised_, 1);
}

TEST_F(SyncTest, OneCreationSucceedingOfTwoStillSkipsThePause) {
  DnsRecSync sync = MakeSync("web1,web2");
  int adds = 0;
  zone_.set_on_call([&](const std::string& op) {
    CheckLockFree(op);
    if (op == "DnsAddRec" && ++adds == 1) zone_.set_add_failure(Error::Plain("refused"));
    if (op == "DnsAddRec" && adds == 2) zone_.set_add_failure(Error());
  });
  EXPECT_EQ(sync.Step(), PassEnd::kCreated);
  EXPECT_EQ(TakeLog(), (Strings{"请联系管理员添加A记录: web1.example.com refused",
                                "Warn: auto add A record: web2.example.com"}));
  EXPECT_TRUE(clock_.sleeps().empty());
  EXPECT_EQ(raised_, 0);
}

TEST_F(SyncTest, FailedListingPausesHalfTheDelayAndNeverRaisesReadiness) {
  const Error err = Error::ApiClient("SDK.ServerUnreachable", "Server unreachable: timeout");
  zone_.set_list_failure(err);
  zone_.Put("A", "web1", "198.51.100.1");
  struct Case {
    int32_t delay_secs;
    std::vector<int64_t> sleeps;
  };
  const Case cases[] = {
      {60, {30 * kSecond, 30 * kSecond}}, {61, {30 * kSecond, 30 * kSecond}}, {1, {}}, {0, {}}};
  for (const Case& c : cases) {
    DnsRecSync sync = MakeSync("web1,web2", c.delay_secs);
    const std::vector<int64_t> before = clock_.sleeps();
    EXPECT_EQ(sync.Step(), PassEnd::kListFailed);
    EXPECT_EQ(sync.Step(), PassEnd::kListFailed);
    std::vector<int64_t> sleeps = clock_.sleeps();
    sleeps.erase(sleeps.begin(), sleeps.begin() + static_cast<ptrdiff_t>(before.size()));
    EXPECT_EQ(sleeps, c.sleeps) << "delay_secs " << c.delay_secs;
    EXPECT_EQ(TakeLog(), (Strings{"ErrDnsQuery " + err.Text(), "ErrDnsQuery " + err.Text()}));
    EXPECT_EQ(TakeOps(), (Strings{"DnsList", "DnsList"}));
    EXPECT_EQ(Table(), (TableView{{"web1", ""}, {"web2", ""}}));
  }
  EXPECT_EQ(raised_, 0);

  // The table is left as it was by a failed listing.
  zone_.set_list_failure(Error());
  DnsRecSync sync = MakeSync("web1");
  sync.Step();
  const TableView settled = Table();
  zone_.set_list_failure(err);
  sync.Step();
  EXPECT_EQ(Table(), settled);
}

TEST_F(SyncTest, NoNodeCodesListsAndRaisesReadiness) {
  zone_.Put("A", "web1", "198.51.100.1");
  DnsRecSync sync = MakeSync(" , ,");
  EXPECT_EQ(sync.Step(), PassEnd::kSettled);
  EXPECT_EQ(sync.Step(), PassEnd::kSettled);
  EXPECT_EQ(TakeOps(), (Strings{"DnsList", "DnsList"}));
  EXPECT_TRUE(TakeLog().empty());
  EXPECT_EQ(raised_, 1);
}

TEST_F(SyncTest, OtherTypesWithANodeCodeAreNeverTakenIn) {
  zone_.Put("TXT", "web1", "v=spf1 -all");
  const std::string a = zone_.Put("A", "web1", "198.51.100.1");
  zone_.Put("MX", "web1", "mail.example.com");
  zone_.Put("CNAME", "web2", "web1.example.com");
  DnsRecSync sync = MakeSync("web1,web2");

  sync.Step();
  const Strings log = TakeLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "web1.example.com[" + a + ",A]:198.51.100.1");
  EXPECT_EQ(Table().at("web1"), log.front());
  // web2 has no A record, so one is made for it (the service decides whether
  // a CNAME allows that).
  EXPECT_EQ(log.back(), "Warn: auto add A record: web2.example.com");

  // With the A record taken in, later passes log nothing: no flapping
  // between the A record and the others of the same host record.
  sync.Step();
  TakeLog();
  sync.Step();
  EXPECT_TRUE(TakeLog().empty());
  EXPECT_EQ(Table().at("web1"), "web1.example.com[" + a + ",A]:198.51.100.1");
}

TEST_F(SyncTest, DualStackTakesInAaaaRecordsFromTheSameListingAndCreatesNone) {
  const std::string a = zone_.Put("A", "web1", "198.51.100.1");
  const std::string aaaa = zone_.Put("AAAA", "web1", "2001:db8::1");
  zone_.Put("TXT", "web1", "v=spf1 -all");
  zone_.Put("AAAA", "other", "2001:db8::9");
  const std::string a2 = zone_.Put("A", "web2", "198.51.100.2");
  DnsRecSync sync(table_, SyncSettings{"web1,web2", kZone, 60, true}, zone_, clock_, log_,
                  [this] { ++raised_; });

  // web2 has no AAAA record: none is made here, so the pass settles.
  EXPECT_EQ(sync.Step(), PassEnd::kSettled);
  EXPECT_EQ(TakeOps(), Strings{"DnsList"});
  EXPECT_EQ(TakeLog(), (Strings{"web1.example.com[" + a + ",A]:198.51.100.1",
                                "web1.example.com[" + aaaa + ",AAAA]:2001:db8::1",
                                "web2.example.com[" + a2 + ",A]:198.51.100.2"}));
  EXPECT_EQ(raised_, 1);
  {
    const std::lock_guard<std::mutex> lock(table_.dnsRecLock);
    EXPECT_EQ(table_.dnsRecMap.at("web1")->Type, "A");
    EXPECT_EQ(table_.dnsRecMap6.at("web1")->String(),
              "web1.example.com[" + aaaa + ",AAAA]:2001:db8::1");
    EXPECT_FALSE(table_.dnsRecMap6.at("web2").has_value());
    EXPECT_EQ(table_.dnsRecMap6.count("other"), 0U);
  }

  // A changed AAAA value is taken in again, the A record left as it was.
  zone_.SetValue(aaaa, "2001:db8::2");
  sync.Step();
  EXPECT_EQ(TakeLog(), Strings{"web1.example.com[" + aaaa + ",AAAA]:2001:db8::2"});
}

TEST_F(SyncTest, WithoutDualStackAaaaRecordsAreLeftAlone) {
  zone_.Put("AAAA", "web1", "2001:db8::1");
  DnsRecSync sync = MakeSync("web1");
  EXPECT_EQ(sync.Step(), PassEnd::kCreated);
  EXPECT_EQ(TakeLog(), Strings{"Warn: auto add A record: web1.example.com"});
  const std::lock_guard<std::mutex> lock(table_.dnsRecLock);
  EXPECT_TRUE(table_.dnsRecMap6.empty());
}

TEST_F(SyncTest, HostRecordsAreComparedExactly) {
  zone_.Put("A", "WEB1", "198.51.100.1");
  zone_.Put("A", "web1.sub", "198.51.100.2");
  DnsRecSync sync = MakeSync("web1");
  EXPECT_EQ(sync.Step(), PassEnd::kCreated);
  EXPECT_EQ(TakeLog(), Strings{"Warn: auto add A record: web1.example.com"});
}

}  // namespace
}  // namespace kiro::records
