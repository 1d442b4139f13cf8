#include "records/dns_rec_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/wait_group.h"
#include "testing/records_test_fixture.h"

namespace kiro::records {
namespace {

using Strings = std::vector<std::string>;
using TableView = std::map<std::string, std::string>;

class SyncTest : public RecordsTest {
 protected:
  DnsRecSync MakeSync(std::string nid, bool dual_stack = false) {
    return DnsRecSync(table_, SyncSettings{std::move(nid), kZone, dual_stack}, zone_, clock_,
                      clock_, random_, log_, [this] { ++raised_; });
  }

  // Puts `count` filler records into the zone, so that it no longer fits in
  // one page.
  void Fill(int count) {
    for (int i = 0; i < count; ++i) zone_.Put("A", "filler" + std::to_string(i), "192.0.2.1");
  }

  int raised_ = 0;  // how often the readiness signal was raised
};

TEST(SyncPause, DependsOnHowThePassEndedAndTheFailuresInARow) {
  constexpr uint64_t kAll = ~uint64_t{0};
  struct Case {
    PassEnd end;
    int failures;
    uint64_t random;
    int64_t pause;
  };
  const Case cases[] = {
      {PassEnd::kSettled, 0, kAll, 600 * kSecond},
      {PassEnd::kCreated, 0, kAll, 0},
      {PassEnd::kListFailed, 1, kAll, 1 * kSecond},
      {PassEnd::kListFailed, 2, kAll, 2 * kSecond},
      {PassEnd::kAddFailed, 4, kAll, 8 * kSecond},
      {PassEnd::kAwaiting, 9, kAll, 256 * kSecond},
      {PassEnd::kListFailed, 10, kAll, 300 * kSecond},
      {PassEnd::kListFailed, 1000, kAll, 300 * kSecond},
      {PassEnd::kListFailed, 3, 0, 0},
      {PassEnd::kListFailed, 3, uint64_t{1} << 63, 2 * kSecond},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PauseNanos(c.end, c.failures, c.random), c.pause)
        << "end " << static_cast<int>(c.end) << " failures " << c.failures;
  }
  EXPECT_TRUE(CountsAsFailure(PassEnd::kListFailed));
  EXPECT_TRUE(CountsAsFailure(PassEnd::kPartial));
  EXPECT_TRUE(CountsAsFailure(PassEnd::kAddFailed));
  EXPECT_TRUE(CountsAsFailure(PassEnd::kAwaiting));
  EXPECT_FALSE(CountsAsFailure(PassEnd::kCreated));
  EXPECT_FALSE(CountsAsFailure(PassEnd::kSettled));
}

TEST(SyncTiming, LargeZoneKnowledgeAndCreatedRecordsLapse) {
  const int64_t t = 1000 * kSecond;
  EXPECT_TRUE(ListsFirstPage(std::nullopt, t));
  EXPECT_FALSE(ListsFirstPage(t, t));
  EXPECT_FALSE(ListsFirstPage(t, t + int64_t{6} * 3600 * kSecond - 1));
  EXPECT_TRUE(ListsFirstPage(t, t + int64_t{6} * 3600 * kSecond));
  EXPECT_FALSE(AwaitsCreated(std::nullopt, t));
  EXPECT_TRUE(AwaitsCreated(t, t));
  EXPECT_TRUE(AwaitsCreated(t, t + 600 * kSecond - 1));
  EXPECT_FALSE(AwaitsCreated(t, t + 600 * kSecond));
}

TEST_F(SyncTest, BuildsOneEmptyEntryPerNodeCode) {
  table_.Reset({"stale"}, true);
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

TEST_F(SyncTest, FailedCreationIsLoggedAndTriedAgainAfterABackOff) {
  Error::ServerFields refused;
  refused.status = 400;
  refused.request_id = "R-1";
  refused.code = "InvalidParameter";
  refused.message = "Specified parameter Value is not valid.";
  const Error err = Error::ApiServer(refused);
  zone_.set_add_failure(err);
  DnsRecSync sync = MakeSync("web1");

  EXPECT_EQ(sync.Step(), PassEnd::kAddFailed);
  // The error's text goes into the line unchanged, line ends included.
  EXPECT_EQ(capture_.lines().size(), 1U);
  EXPECT_EQ(TakeLog(), Strings{"请联系管理员添加A记录: web1.example.com " + err.Text()});
  EXPECT_EQ(TakeOps(), (Strings{"DnsList", "DnsAddRec"}));
  EXPECT_EQ(raised_, 1);
  EXPECT_EQ(Table().at("web1"), "");
  EXPECT_EQ(sync.Step(), PassEnd::kAddFailed);
  TakeLog();
  EXPECT_EQ(clock_.sleeps(), (std::vector<int64_t>{1 * kSecond, 2 * kSecond}));

  zone_.set_add_failure(Error());
  EXPECT_EQ(sync.Step(), PassEnd::kCreated);
  EXPECT_EQ(TakeLog(), Strings{"Warn: auto add A record: web1.example.com"});
  EXPECT_EQ(sync.Step(), PassEnd::kSettled);
  EXPECT_EQ(TakeLog().size(), 1U);
  EXPECT_EQ(raised_, 1);
  // The back-off starts again from its base after a good pass.
  zone_.set_list_failure(err);
  EXPECT_EQ(sync.Step(), PassEnd::kListFailed);
  EXPECT_EQ(clock_.sleeps().back(), 1 * kSecond);
}

TEST_F(SyncTest, OneCreationFailingOfTwoPausesWithoutReadiness) {
  DnsRecSync sync = MakeSync("web1,web2");
  int adds = 0;
  zone_.set_on_call([&](const std::string& op) {
    CheckLockFree(op);
    if (op == "DnsAddRec" && ++adds == 1) zone_.set_add_failure(Error::Plain("refused"));
    if (op == "DnsAddRec" && adds == 2) zone_.set_add_failure(Error());
  });
  EXPECT_EQ(sync.Step(), PassEnd::kAddFailed);
  EXPECT_EQ(TakeLog(), (Strings{"请联系管理员添加A记录: web1.example.com refused",
                                "Warn: auto add A record: web2.example.com"}));
  EXPECT_EQ(clock_.sleeps(), (std::vector<int64_t>{1 * kSecond}));
  EXPECT_EQ(raised_, 0);
}

TEST_F(SyncTest, FailedListingBacksOffAndNeverRaisesReadiness) {
  const Error err = Error::ApiClient("SDK.ServerUnreachable", "Server unreachable: timeout");
  zone_.set_list_failure(err);
  zone_.Put("A", "web1", "198.51.100.1");
  DnsRecSync sync = MakeSync("web1,web2");
  for (int i = 0; i < 11; ++i) EXPECT_EQ(sync.Step(), PassEnd::kListFailed);
  EXPECT_EQ(clock_.sleeps(),
            (std::vector<int64_t>{1 * kSecond, 2 * kSecond, 4 * kSecond, 8 * kSecond, 16 * kSecond,
                                  32 * kSecond, 64 * kSecond, 128 * kSecond, 256 * kSecond,
                                  300 * kSecond, 300 * kSecond}));
  EXPECT_EQ(TakeLog(), Strings(11, "ErrDnsQuery " + err.Text()));
  EXPECT_EQ(TakeOps(), Strings(11, "DnsList"));
  EXPECT_EQ(Table(), (TableView{{"web1", ""}, {"web2", ""}}));
  EXPECT_EQ(raised_, 0);

  // The table is left as it was by a failed listing.
  zone_.set_list_failure(Error());
  DnsRecSync settled_sync = MakeSync("web1");
  settled_sync.Step();
  const TableView settled = Table();
  zone_.set_list_failure(err);
  settled_sync.Step();
  EXPECT_EQ(Table(), settled);
}

TEST_F(SyncTest, ThrottledCallsGetOnePlainLineAndStopThePass) {
  Error::ServerFields throttled;
  throttled.status = 400;
  throttled.code = "Throttling.User";
  throttled.message = "Request was denied due to user flow control.";
  zone_.set_list_failure(Error::ApiServer(throttled));
  DnsRecSync sync = MakeSync("web1,web2");
  EXPECT_EQ(sync.Step(), PassEnd::kListFailed);
  EXPECT_EQ(TakeLog(), Strings{"ErrDnsQuery throttled: the DNS service refused "
                               "DescribeDomainRecords for example.com (Throttling.User: too many "
                               "API calls on this account); tried again after a pause"});

  // A throttled creation leaves the other creations for after the pause.
  zone_.set_list_failure(Error());
  throttled.status = 503;
  throttled.code = "Throttling";
  zone_.set_add_failure(Error::ApiServer(throttled));
  TakeOps();
  EXPECT_EQ(sync.Step(), PassEnd::kAddFailed);
  EXPECT_EQ(TakeOps(), (Strings{"DnsList", "DnsAddRec"}));
  EXPECT_EQ(TakeLog(), Strings{"ErrDnsAdd throttled: the DNS service refused AddDomainRecord for "
                               "web1.example.com (Throttling: too many API calls on this "
                               "account); tried again after a pause"});
  EXPECT_EQ(clock_.sleeps(), (std::vector<int64_t>{1 * kSecond, 2 * kSecond}));
}

TEST_F(SyncTest, CreatedRecordNotYetListedIsAwaitedNotCreatedAgain) {
  zone_.set_listing_lag(true);
  DnsRecSync sync = MakeSync("web1");
  EXPECT_EQ(sync.Step(), PassEnd::kCreated);
  EXPECT_EQ(sync.Step(), PassEnd::kAwaiting);
  EXPECT_EQ(sync.Step(), PassEnd::kAwaiting);
  EXPECT_EQ(TakeOps(), (Strings{"DnsList", "DnsAddRec", "DnsList", "DnsList"}));
  EXPECT_EQ(TakeLog(), Strings{"Warn: auto add A record: web1.example.com"});
  EXPECT_EQ(clock_.sleeps(), (std::vector<int64_t>{1 * kSecond, 2 * kSecond}));
  // Nothing was created by the waiting passes: the updater may start.
  EXPECT_EQ(raised_, 1);

  zone_.set_listing_lag(false);
  EXPECT_EQ(sync.Step(), PassEnd::kSettled);
  EXPECT_EQ(TakeLog().size(), 1U);

  // A record that never shows is created again once the grace has passed.
  DnsRecTable other;
  testing::FakeZone lagging(kZone);
  lagging.set_listing_lag(true);
  DnsRecSync waiting(other, SyncSettings{"web9", kZone}, lagging, clock_, clock_, random_, log_,
                     [] {});
  EXPECT_EQ(waiting.Step(), PassEnd::kCreated);
  while (waiting.Step() == PassEnd::kAwaiting) {
  }
  std::vector<std::string> ops;
  for (const testing::FakeZone::Call& c : lagging.calls()) ops.push_back(c.op);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "DnsAddRec"), 2);
  EXPECT_GE(ops.size(), 6U);
}

TEST_F(SyncTest, LargeZoneIsSearchedByNameAtAFixedCost) {
  // web1's record lies on the fourth page of 350: two lookups cost less than
  // three more pages.
  Fill(330);
  const std::string deep = zone_.Put("A", "web1", "198.51.100.2");
  for (int i = 0; i < 19; ++i) zone_.Put("TXT", "t" + std::to_string(i), "x");
  ASSERT_EQ(zone_.records().size(), 350U);

  DnsRecSync sync = MakeSync("web1,web2");
  EXPECT_EQ(sync.Step(), PassEnd::kCreated);
  const std::vector<testing::FakeZone::Call> calls = zone_.calls();
  ASSERT_EQ(calls.size(), 4U);
  EXPECT_EQ(calls[0].op, "DnsList");
  EXPECT_EQ(calls[1].op, "DnsLookup");
  EXPECT_EQ(calls[1].rec.RR, "web1");
  EXPECT_EQ(calls[1].rec.Type, "A");
  EXPECT_EQ(calls[2].op, "DnsLookup");
  EXPECT_EQ(calls[2].rec.RR, "web2");
  EXPECT_EQ(calls[3].op, "DnsAddRec");
  EXPECT_EQ(calls[3].rec.RR, "web2");
  TakeOps();
  EXPECT_EQ(TakeLog(), (Strings{"web1.example.com[" + deep + ",A]:198.51.100.2",
                                "Warn: auto add A record: web2.example.com"}));

  // Later passes go straight to the lookups.
  EXPECT_EQ(sync.Step(), PassEnd::kSettled);
  EXPECT_EQ(TakeOps(), (Strings{"DnsLookup", "DnsLookup"}));
  EXPECT_EQ(TakeLog().size(), 1U);
  EXPECT_EQ(raised_, 1);
  EXPECT_EQ(sync.Step(), PassEnd::kSettled);
  EXPECT_EQ(TakeOps(), (Strings{"DnsLookup", "DnsLookup"}));
  EXPECT_TRUE(TakeLog().empty());

  // A failed lookup is logged with its record's name, and nothing is created
  // for a code not found; every other code is still looked up.
  zone_.set_lookup_failure(Error::Plain("lookup refused"));
  clock_.AdvanceSeconds(int64_t{6} * 3600);
  EXPECT_EQ(sync.Step(), PassEnd::kPartial);
  EXPECT_EQ(TakeOps(), (Strings{"DnsList", "DnsLookup", "DnsLookup"}));
  EXPECT_EQ(TakeLog(), (Strings{"ErrDnsQuery web1.example.com lookup refused",
                                "ErrDnsQuery web2.example.com lookup refused"}));
}

// One node code whose lookup is refused every time holds no other back: the
// rest are taken in and created, readiness is raised, and only a pass that
// found every code is told as complete.
TEST_F(SyncTest, ARefusedLookupHoldsNoOtherCodeBack) {
  Fill(350);
  const std::string a = zone_.Put("A", "web1", "198.51.100.1");
  zone_.set_lookup_failure_for("bad", Error::Plain("Forbidden.RAM"));
  int complete = 0;
  DnsRecSync sync(
      table_, SyncSettings{"web1,bad,web3", kZone, false}, zone_, clock_, clock_, random_, log_,
      [this] { ++raised_; }, [&complete] { ++complete; });

  // Four pages cost more than three lookups.
  EXPECT_EQ(sync.Step(), PassEnd::kCreated);
  EXPECT_EQ(TakeOps(), (Strings{"DnsList", "DnsLookup", "DnsLookup", "DnsLookup", "DnsAddRec"}));
  EXPECT_EQ(TakeLog(), (Strings{"ErrDnsQuery bad.example.com Forbidden.RAM",
                                "web1.example.com[" + a + ",A]:198.51.100.1",
                                "Warn: auto add A record: web3.example.com"}));
  EXPECT_EQ(sync.Step(), PassEnd::kPartial);
  EXPECT_EQ(raised_, 1);
  EXPECT_EQ(complete, 0);
  const DnsRecSnapshot table = table_.Snapshot();
  EXPECT_TRUE(table.a.at("web1").has_value());
  EXPECT_TRUE(table.a.at("web3").has_value());
  EXPECT_FALSE(table.a.at("bad").has_value());
  TakeOps();
  TakeLog();

  // Once the lookup is answered, the pass is complete again.
  zone_.set_lookup_failure_for("bad", Error());
  EXPECT_EQ(sync.Step(), PassEnd::kCreated);
  EXPECT_EQ(complete, 1);
}

// A failure that every later call would meet too ends the lookups: the codes
// left are looked up next pass, and none is created meanwhile.
TEST_F(SyncTest, NoAnswerEndsThePassesLookups) {
  Fill(450);
  zone_.set_lookup_failure(Error::ApiClient("SDK.TimeoutError", "timed out"));
  DnsRecSync sync = MakeSync("web1,web2,web3");
  EXPECT_EQ(sync.Step(), PassEnd::kPartial);
  EXPECT_EQ(TakeOps(), (Strings{"DnsList", "DnsLookup"}));
  EXPECT_EQ(TakeLog(), Strings{"ErrDnsQuery web1.example.com [SDK.TimeoutError] timed out"});
}

// A survey finds as a pass does and takes the records in, but only reads:
// no creation, no hook, no pause, whatever is missing or failing.
TEST_F(SyncTest, ASurveyFindsAndTakesInButChangesNothing) {
  const std::string web1 = zone_.Put("A", "web1", "198.51.100.1");
  int complete = 0;
  DnsRecSync sync(
      table_, SyncSettings{"web1,web2", kZone, false}, zone_, clock_, clock_, random_, log_,
      [this] { ++raised_; }, [&complete] { ++complete; });
  EXPECT_EQ(sync.Survey(), std::optional<Strings>(Strings{}));
  EXPECT_EQ(TakeOps(), Strings{"DnsList"});
  EXPECT_EQ(TakeLog(), Strings{"web1.example.com[" + web1 + ",A]:198.51.100.1"});
  EXPECT_EQ(Table(),
            (TableView{{"web1", "web1.example.com[" + web1 + ",A]:198.51.100.1"}, {"web2", ""}}));

  zone_.set_list_failure(Error::Plain("list refused"));
  EXPECT_EQ(sync.Survey(), std::nullopt);
  EXPECT_EQ(TakeOps(), Strings{"DnsList"});
  zone_.set_list_failure(Error());

  // In a large zone, the codes whose lookup failed; the rest found.
  Fill(350);
  zone_.set_lookup_failure_for("web2", Error::Plain("Forbidden.RAM"));
  EXPECT_EQ(sync.Survey(), std::optional<Strings>(Strings{"web2"}));
  EXPECT_EQ(TakeOps(), (Strings{"DnsList", "DnsLookup"}));
  TakeLog();

  EXPECT_EQ(raised_, 0);
  EXPECT_EQ(complete, 0);
  EXPECT_TRUE(clock_.sleeps().empty());
  EXPECT_EQ(zone_.records().size(), 351U);
}

// With many node codes, paging the zone costs less than a lookup per code: a
// zone of 210 records and 60 codes takes three pages a pass, and a code not
// found on them is looked up before it is created.
TEST_F(SyncTest, ManyNodeCodesPageTheZone) {
  std::string nid;
  Fill(150);
  for (int i = 0; i < 60; ++i) {
    zone_.Put("A", "n" + std::to_string(i), "192.0.2.9");
    nid += "n" + std::to_string(i) + ",";
  }
  nid += "new";
  DnsRecSync sync = MakeSync(nid);
  EXPECT_EQ(sync.Step(), PassEnd::kCreated);
  Strings ops;
  std::vector<int64_t> pages;
  for (const testing::FakeZone::Call& c : zone_.calls()) {
    ops.push_back(c.op);
    if (c.op == "DnsList") pages.push_back(c.page);
  }
  zone_.ClearCalls();
  EXPECT_EQ(ops, (Strings{"DnsList", "DnsList", "DnsList", "DnsLookup", "DnsAddRec"}));
  EXPECT_EQ(pages, (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(TakeLog().size(), 61U);

  EXPECT_EQ(sync.Step(), PassEnd::kSettled);
  EXPECT_EQ(TakeOps(), (Strings{"DnsList", "DnsList", "DnsList"}));
  EXPECT_EQ(Table().size(), 61U);
}

TEST_F(SyncTest, NodeRecordsOnTheFirstPageOfALargeZoneNeedNoLookup) {
  const std::string id = zone_.Put("A", "web1", "198.51.100.1");
  zone_.Put("TXT", "web2", "x");
  Fill(200);
  DnsRecSync sync = MakeSync("web1,web2");
  EXPECT_EQ(sync.Step(), PassEnd::kCreated);
  EXPECT_EQ(TakeOps(), (Strings{"DnsList", "DnsLookup", "DnsAddRec"}));
  EXPECT_EQ(TakeLog(), (Strings{"web1.example.com[" + id + ",A]:198.51.100.1",
                                "Warn: auto add A record: web2.example.com"}));

  // Once the zone has shrunk to a page, the next listing finds it so, and the
  // page alone serves again.
  for (const DnsRec& r : zone_.records()) {
    if (r.RR.starts_with("filler")) zone_.Remove(r.RecId);
  }
  clock_.AdvanceSeconds(int64_t{6} * 3600);
  EXPECT_EQ(sync.Step(), PassEnd::kSettled);
  EXPECT_EQ(TakeOps(), (Strings{"DnsList"}));
  EXPECT_EQ(sync.Step(), PassEnd::kSettled);
  EXPECT_EQ(TakeOps(), (Strings{"DnsList"}));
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
  DnsRecSync sync = MakeSync("web1,web2", true);

  // web2 has no AAAA record: none is made here, so the pass settles.
  EXPECT_EQ(sync.Step(), PassEnd::kSettled);
  EXPECT_EQ(TakeOps(), Strings{"DnsList"});
  EXPECT_EQ(TakeLog(), (Strings{"web1.example.com[" + a + ",A]:198.51.100.1",
                                "web1.example.com[" + aaaa + ",AAAA]:2001:db8::1",
                                "web2.example.com[" + a2 + ",A]:198.51.100.2"}));
  EXPECT_EQ(raised_, 1);
  {
    const DnsRecSnapshot table = table_.Snapshot();
    EXPECT_EQ(table.a.at("web1")->Type, "A");
    EXPECT_EQ(table.aaaa.at("web1")->String(), "web1.example.com[" + aaaa + ",AAAA]:2001:db8::1");
    EXPECT_FALSE(table.aaaa.at("web2").has_value());
    EXPECT_EQ(table.aaaa.count("other"), 0U);
  }

  // A changed AAAA value is taken in again, the A record left as it was.
  zone_.SetValue(aaaa, "2001:db8::2");
  sync.Step();
  EXPECT_EQ(TakeLog(), Strings{"web1.example.com[" + aaaa + ",AAAA]:2001:db8::2"});
}

TEST_F(SyncTest, DualStackLooksUpBothFamiliesInOneCallPerCode) {
  // web1's A record is on the first page, its AAAA record far beyond it;
  // web2 has both on the first page.
  const std::string a1 = zone_.Put("A", "web1", "198.51.100.1");
  const std::string a2 = zone_.Put("A", "web2", "198.51.100.2");
  const std::string aaaa2 = zone_.Put("AAAA", "web2", "2001:db8::2");
  Fill(200);
  const std::string aaaa1 = zone_.Put("AAAA", "web1", "2001:db8::1");
  DnsRecSync sync = MakeSync("web1,web2", true);

  EXPECT_EQ(sync.Step(), PassEnd::kSettled);
  const std::vector<testing::FakeZone::Call> calls = zone_.calls();
  ASSERT_EQ(calls.size(), 2U);
  EXPECT_EQ(calls[1].op, "DnsLookup");
  EXPECT_EQ(calls[1].rec.RR, "web1");
  EXPECT_EQ(calls[1].rec.Type, "");  // no type: A and AAAA in the one call
  TakeOps();
  EXPECT_EQ(TakeLog(), (Strings{"web1.example.com[" + a1 + ",A]:198.51.100.1",
                                "web2.example.com[" + a2 + ",A]:198.51.100.2",
                                "web2.example.com[" + aaaa2 + ",AAAA]:2001:db8::2",
                                "web1.example.com[" + aaaa1 + ",AAAA]:2001:db8::1"}));

  // Later passes: one lookup per code, whatever the zone's size.
  EXPECT_EQ(sync.Step(), PassEnd::kSettled);
  EXPECT_EQ(TakeOps(), (Strings{"DnsLookup", "DnsLookup"}));
  EXPECT_TRUE(TakeLog().empty());
}

TEST_F(SyncTest, WithoutDualStackAaaaRecordsAreLeftAlone) {
  zone_.Put("AAAA", "web1", "2001:db8::1");
  DnsRecSync sync = MakeSync("web1");
  EXPECT_EQ(sync.Step(), PassEnd::kCreated);
  EXPECT_EQ(TakeLog(), Strings{"Warn: auto add A record: web1.example.com"});
  EXPECT_TRUE(table_.Snapshot().aaaa.empty());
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
