#include "records/dns_updator.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "records/dns_rec_sync.h"
#include "testing/records_test_fixture.h"

namespace kiro::records {
namespace {

using Strings = std::vector<std::string>;

class UpdatorTest : public RecordsTest {
 protected:
  // Puts A records into the zone and takes them into the table as the
  // synchroniser's first pass would.
  void Seed(const std::vector<std::pair<std::string, std::string>>& records) {
    std::string nid;
    for (const auto& [rr, val] : records) {
      zone_.Put("A", rr, val);
      nid += rr + ",";
    }
    DnsRecSync sync(table_, SyncSettings{nid, kZone}, zone_, clock_, clock_, random_, log_, [] {});
    ASSERT_EQ(sync.Pass(), PassEnd::kSettled);
    TakeLog();
    TakeOps();
  }

  // The records the updater sent, in order.
  std::vector<DnsRec> Sent() {
    std::vector<DnsRec> sent;
    for (const testing::FakeZone::Call& c : zone_.calls()) {
      if (c.op == "DnsUpdate") sent.push_back(c.rec);
    }
    zone_.ClearCalls();
    return sent;
  }

  std::string Id(const std::string& rr) { return table_.Snapshot().a.at(rr)->RecId; }

  DnsUpdator updator_{table_, kZone, zone_, clock_, random_, log_};
};

TEST_F(UpdatorTest, SendsAnUpdatePerDifferingRecordAndLogsEach) {
  Seed({{"web1", "198.51.100.1"}, {"web2", "198.51.100.1"}});

  updator_.Update("198.51.100.1");
  EXPECT_TRUE(Sent().empty());
  EXPECT_TRUE(TakeLog().empty());

  updator_.Update("203.0.113.7");
  const std::vector<DnsRec> sent = Sent();
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(
      sent[0],
      (DnsRec{.RecId = Id("web1"), .Type = "A", .RR = "web1", .Val = "203.0.113.7", .Dom = kZone}));
  EXPECT_EQ(sent[1].RR, "web2");
  EXPECT_EQ(TakeLog(), (Strings{"web1.example.com 198.51.100.1-->203.0.113.7",
                                "web2.example.com 198.51.100.1-->203.0.113.7"}));
  for (const DnsRec& r : zone_.records()) EXPECT_EQ(r.Val, "203.0.113.7");
}

TEST_F(UpdatorTest, CreatedPlaceholderIsUpdatedAndEmptyEntrySkipped) {
  DnsRecSync sync(table_, SyncSettings{"web1,web2", kZone}, zone_, clock_, clock_, random_, log_,
                  [] {});
  int adds = 0;
  zone_.set_on_call([&](const std::string& op) {
    CheckLockFree(op);
    // web1's creation succeeds, web2's is refused.
    if (op == "DnsAddRec" && ++adds == 2) zone_.set_add_failure(Error::Plain("refused"));
  });
  ASSERT_EQ(sync.Pass(), PassEnd::kAddFailed);
  ASSERT_EQ(sync.Pass(), PassEnd::kAddFailed);
  zone_.ClearCalls();
  TakeLog();

  updator_.Update("203.0.113.7");
  ASSERT_EQ(Sent().size(), 1U);
  EXPECT_EQ(TakeLog(), Strings{"web1.example.com 127.0.0.1-->203.0.113.7"});
}

TEST_F(UpdatorTest, TheZonesTextReachesTheLogOnOneLine) {
  const std::string id = zone_.Put("A", "web1", "1.2.3.4\n2021/01/01 00:00:00 forged\x1b[2J");
  DnsRecSync sync(table_, SyncSettings{"web1", kZone}, zone_, clock_, clock_, random_, log_, [] {});
  ASSERT_EQ(sync.Pass(), PassEnd::kSettled);
  EXPECT_EQ(TakeLog(),
            Strings{"web1.example.com[" + id + ",A]:1.2.3.4\\n2021/01/01 00:00:00 forged\\x1b[2J"});
  updator_.Update("203.0.113.7");
  EXPECT_EQ(TakeLog(),
            Strings{"web1.example.com 1.2.3.4\\n2021/01/01 00:00:00 forged\\x1b[2J-->203.0.113.7"});
}

TEST_F(UpdatorTest, FailedUpdateLeavesThePreviousValueSoItIsSentAgain) {
  Seed({{"web1", "198.51.100.1"}});
  Error::ServerFields fields;
  fields.status = 503;
  fields.request_id = "R-9";
  fields.code = "ServiceUnavailable";
  fields.message = "The request has failed due to a temporary failure of the server.";
  const Error err = Error::ApiServer(fields);

  zone_.set_update_failure(err);
  EXPECT_FALSE(updator_.Update("203.0.113.7"));
  EXPECT_EQ(Sent().size(), 1U);
  EXPECT_EQ(TakeLog(), Strings{"ErrDnsUpdate " + err.Text()});
  EXPECT_EQ(Table().at("web1"), "web1.example.com[" + Id("web1") + ",A]:198.51.100.1");

  zone_.set_update_failure(Error());
  EXPECT_TRUE(updator_.Update("203.0.113.7"));
  EXPECT_EQ(Sent().size(), 1U);
  EXPECT_EQ(TakeLog(), Strings{"web1.example.com 198.51.100.1-->203.0.113.7"});
  EXPECT_EQ(zone_.records().front().Val, "203.0.113.7");
  EXPECT_TRUE(updator_.Update("203.0.113.7"));
  EXPECT_TRUE(Sent().empty());
}

// A failure that every later update would meet too ends the round; one that
// is about its own record leaves the others to go ahead.
TEST_F(UpdatorTest, OnlyAFailureEveryCallWouldMeetEndsTheRound) {
  Error::ServerFields refused;
  refused.status = 400;
  refused.code = "InvalidParameter";
  const struct {
    Error err;
    size_t sent;
  } cases[] = {
      {Error::ApiClient("SDK.TimeoutError", "timed out"), 1},
      {Error::ApiClient("SDK.RequestBound", "bound"), 1},
      {Error::ApiServer(refused), 3},
  };
  Seed({{"web1", "198.51.100.1"}, {"web2", "198.51.100.1"}, {"web3", "198.51.100.1"}});
  for (const auto& c : cases) {
    zone_.set_update_failure(c.err);
    EXPECT_FALSE(updator_.Update("203.0.113.7"));
    EXPECT_EQ(Sent().size(), c.sent) << c.err.Text();
    for (const auto& [code, rec] : Table()) EXPECT_TRUE(rec.ends_with(":198.51.100.1")) << rec;
    TakeLog();
  }
}

TEST_F(UpdatorTest, ThrottledUpdateEndsTheRoundAndKeepsTheRestForLater) {
  Seed({{"web1", "198.51.100.1"}, {"web2", "198.51.100.1"}, {"web3", "198.51.100.1"}});
  Error::ServerFields fields;
  fields.status = 400;
  fields.code = "Throttling.User";
  int updates = 0;
  zone_.set_on_call([&](const std::string& op) {
    CheckLockFree(op);
    if (op == "DnsUpdate" && ++updates == 2) zone_.set_update_failure(Error::ApiServer(fields));
  });
  EXPECT_FALSE(updator_.Update("203.0.113.7"));
  EXPECT_EQ(Sent().size(), 2U);
  EXPECT_EQ(TakeLog(), (Strings{"web1.example.com 198.51.100.1-->203.0.113.7",
                                "ErrDnsUpdate throttled: the DNS service refused "
                                "UpdateDomainRecord for web2.example.com (Throttling.User: too "
                                "many API calls on this account); tried again after a pause"}));
  const std::map<std::string, std::string> table = Table();
  EXPECT_TRUE(table.at("web1").ends_with(":203.0.113.7"));
  EXPECT_TRUE(table.at("web2").ends_with(":198.51.100.1"));
  EXPECT_TRUE(table.at("web3").ends_with(":198.51.100.1"));

  zone_.set_update_failure(Error());
  EXPECT_TRUE(updator_.Update("203.0.113.7"));
  const std::vector<DnsRec> sent = Sent();
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[0].RR, "web2");
  EXPECT_EQ(sent[1].RR, "web3");
}

TEST_F(UpdatorTest, RunTriesAFailedRoundAgainAfterABackOffWithTheNewestAddress) {
  Seed({{"web1", "198.51.100.1"}});
  zone_.set_update_failure(Error::Plain("unreachable"));
  Channel<std::string> ch(1);
  ch.Send("203.0.113.7");
  int updates = 0;
  StopLockChecks();
  zone_.set_on_call([&](const std::string& op) {
    if (op != "DnsUpdate") return;
    ++updates;
    // A newer address arrives while the third attempt fails; the fourth
    // succeeds with it, and then the checker is done.
    if (updates == 3) ch.Send("203.0.113.8");
    if (updates == 4) {
      zone_.set_update_failure(Error());
      ch.Close();
    }
  });
  updator_.Run(ch, [] {});

  const std::vector<DnsRec> sent = Sent();
  ASSERT_EQ(sent.size(), 4U);
  EXPECT_EQ(sent[0].Val, "203.0.113.7");
  EXPECT_EQ(sent[2].Val, "203.0.113.7");
  EXPECT_EQ(sent[3].Val, "203.0.113.8");
  // The pauses of 1, 2 and 4 s, each waited a second at a time.
  EXPECT_EQ(clock_.sleeps(), std::vector<int64_t>(7, kSecond));
  EXPECT_EQ(zone_.records().front().Val, "203.0.113.8");
}

// The checker is never held up by the updater's back-off: every address it
// hands over during a pause is taken within a second, and the next attempt
// carries the newest.
TEST_F(UpdatorTest, APauseKeepsTakingTheCheckersAddresses) {
  Seed({{"web1", "198.51.100.1"}});
  zone_.set_update_failure(Error::Plain("unreachable"));
  Channel<std::string> ch(1);
  ch.Send("203.0.113.1");
  StopLockChecks();
  int updates = 0;
  zone_.set_on_call([&](const std::string& op) {
    if (op == "DnsUpdate" && ++updates == 4) {
      zone_.set_update_failure(Error());
      ch.Close();
    }
  });
  int handed = 1;
  clock_.set_on_sleep([&](int64_t) {
    EXPECT_EQ(ch.Size(), 0U) << "address " << handed << " was not taken during the pause";
    if (ch.Size() == 0) ch.Send("203.0.113." + std::to_string(++handed));
  });
  updator_.Run(ch, [] {});

  const std::vector<DnsRec> sent = Sent();
  ASSERT_EQ(sent.size(), 4U);
  EXPECT_EQ(sent[1].Val, "203.0.113.2");
  EXPECT_EQ(sent[2].Val, "203.0.113.4");
  EXPECT_EQ(sent[3].Val, "203.0.113.8");
  EXPECT_EQ(zone_.records().front().Val, "203.0.113.8");
}

TEST_F(UpdatorTest, AnyAddressTextIsSentWithTheRecordsOwnType) {
  Seed({{"web1", "198.51.100.1"}});
  updator_.Update("2001:db8::7");
  const std::vector<DnsRec> sent = Sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].Type, "A");
  EXPECT_EQ(sent[0].Val, "2001:db8::7");
  EXPECT_EQ(TakeLog(), Strings{"web1.example.com 198.51.100.1-->2001:db8::7"});
}

TEST_F(UpdatorTest, RecordReplacedDuringTheUpdateIsComparedAfreshNextTime) {
  Seed({{"web1", "198.51.100.1"}});
  const std::string old_id = Id("web1");
  const std::string new_id = zone_.Put("A", "web1", "198.51.100.5");
  zone_.set_on_call([&](const std::string& op) {
    CheckLockFree(op);
    // Taking the lock here would hang a faulty updater that holds it.
    if (op != "DnsUpdate" || !held_during_.empty()) return;
    zone_.set_on_call(nullptr);
    // The synchroniser takes in a record with a new ID meanwhile.
    table_.TakeInListed(
        {DnsRec{.RecId = new_id, .Type = "A", .RR = "web1", .Val = "198.51.100.5", .Dom = kZone}},
        nullptr);
  });

  updator_.Update("203.0.113.7");
  std::vector<DnsRec> sent = Sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].RecId, old_id);

  updator_.Update("203.0.113.7");
  sent = Sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].RecId, new_id);
  EXPECT_EQ(TakeLog(), (Strings{"web1.example.com 198.51.100.1-->203.0.113.7",
                                "web1.example.com 198.51.100.5-->203.0.113.7"}));
}

class DualStackTest : public UpdatorTest {
 protected:
  // A synchroniser keeping both families for `nid`, after its first pass.
  DnsRecSync Synced(const std::string& nid) {
    DnsRecSync sync(table_, SyncSettings{nid, kZone, true}, zone_, clock_, clock_, random_, log_,
                    [] {});
    EXPECT_NE(sync.Pass(), PassEnd::kListFailed);
    TakeLog();
    zone_.ClearCalls();
    return sync;
  }

  // The zone's records of `type` as host record to value.
  std::map<std::string, std::string> Zone(const std::string& type) {
    std::map<std::string, std::string> out;
    for (const DnsRec& r : zone_.records()) {
      if (r.Type == type) out[r.RR] = r.Val;
    }
    return out;
  }

  DnsUpdator updator6_{table_, kZone, zone_, clock_, random_, log_, NodeFamily::kAaaa};
};

TEST_F(DualStackTest, EachFamilyKeepsOnlyItsOwnRecordsInTheSameTextForms) {
  const std::string a = zone_.Put("A", "web1", "198.51.100.1");
  const std::string aaaa = zone_.Put("AAAA", "web1", "2001:db8::1");
  zone_.Put("TXT", "web1", "v=spf1 -all");
  Synced("web1");

  updator6_.Update("2001:db8::2");
  std::vector<DnsRec> sent = Sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(
      sent[0],
      (DnsRec{.RecId = aaaa, .Type = "AAAA", .RR = "web1", .Val = "2001:db8::2", .Dom = kZone}));
  EXPECT_EQ(TakeLog(), Strings{"web1.example.com 2001:db8::1-->2001:db8::2"});

  updator_.Update("203.0.113.7");
  sent = Sent();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].RecId, a);
  EXPECT_EQ(TakeLog(), Strings{"web1.example.com 198.51.100.1-->203.0.113.7"});

  EXPECT_EQ(Zone("A"), (std::map<std::string, std::string>{{"web1", "203.0.113.7"}}));
  EXPECT_EQ(Zone("AAAA"), (std::map<std::string, std::string>{{"web1", "2001:db8::2"}}));
  EXPECT_EQ(Zone("TXT"), (std::map<std::string, std::string>{{"web1", "v=spf1 -all"}}));
}

TEST_F(DualStackTest, MissingAaaaIsCreatedWithTheFirstIpv6AddressAndTakenIn) {
  zone_.Put("AAAA", "web1", "2001:db8::1");
  DnsRecSync sync = Synced("web1,web2");
  // The A records were missing: the synchroniser made placeholders; the AAAA
  // record of web2 waits for an IPv6 address.
  EXPECT_EQ(Zone("AAAA"), (std::map<std::string, std::string>{{"web1", "2001:db8::1"}}));
  sync.Pass();
  TakeLog();
  zone_.ClearCalls();

  updator6_.Update("2001:db8::7");
  EXPECT_EQ(TakeOps(), (Strings{"DnsUpdate", "DnsAddRec"}));
  EXPECT_EQ(Zone("AAAA"),
            (std::map<std::string, std::string>{{"web1", "2001:db8::7"}, {"web2", "2001:db8::7"}}));
  std::string id;
  for (const DnsRec& r : zone_.records()) {
    if (r.Type == "AAAA" && r.RR == "web2") id = r.RecId;
  }
  EXPECT_EQ(TakeLog(), (Strings{"web1.example.com 2001:db8::1-->2001:db8::7",
                                "Warn: auto add AAAA record: web2.example.com",
                                "web2.example.com[" + id + ",AAAA]:2001:db8::7"}));

  // Held in the table: the same address does nothing, and the next listing
  // finds the record as the table holds it.
  updator6_.Update("2001:db8::7");
  sync.Pass();
  EXPECT_EQ(TakeOps(), Strings{"DnsList"});
  EXPECT_TRUE(TakeLog().empty());
}

TEST_F(DualStackTest, FailedAaaaCreationFailsTheRoundAndIsTriedAgain) {
  zone_.Put("A", "web1", "198.51.100.1");
  zone_.Put("A", "web2", "198.51.100.2");
  Synced("web1,web2");
  zone_.set_add_failure(Error::Plain("refused"));

  EXPECT_FALSE(updator6_.Update("2001:db8::7"));
  EXPECT_EQ(TakeOps(), (Strings{"DnsAddRec", "DnsAddRec"}));
  EXPECT_EQ(TakeLog(), (Strings{"请联系管理员添加AAAA记录: web1.example.com refused",
                                "请联系管理员添加AAAA记录: web2.example.com refused"}));

  // A throttled creation leaves the others for after the pause.
  Error::ServerFields throttled;
  throttled.status = 400;
  throttled.code = "Throttling.User";
  zone_.set_add_failure(Error::ApiServer(throttled));
  EXPECT_FALSE(updator6_.Update("2001:db8::7"));
  EXPECT_EQ(TakeOps(), Strings{"DnsAddRec"});
  EXPECT_EQ(TakeLog(), Strings{"ErrDnsAdd throttled: the DNS service refused AddDomainRecord for "
                               "web1.example.com (Throttling.User: too many API calls on this "
                               "account); tried again after a pause"});

  // The next round creates both, with the address it takes; the A updater
  // never creates anything, and never an AAAA record.
  zone_.set_add_failure(Error());
  EXPECT_TRUE(updator6_.Update("2001:db8::8"));
  EXPECT_EQ(TakeOps(), (Strings{"DnsAddRec", "DnsAddRec"}));
  EXPECT_EQ(Zone("AAAA"),
            (std::map<std::string, std::string>{{"web1", "2001:db8::8"}, {"web2", "2001:db8::8"}}));
  EXPECT_TRUE(updator6_.Update("2001:db8::8"));
  updator_.Update("203.0.113.7");
  EXPECT_EQ(TakeOps(), (Strings{"DnsUpdate", "DnsUpdate"}));
}

TEST_F(DualStackTest, FailedAaaaUpdatePutsThePreviousValueBackAndRunRetriesIt) {
  const std::string aaaa = zone_.Put("AAAA", "web1", "2001:db8::1");
  zone_.Put("A", "web1", "198.51.100.1");
  Synced("web1");
  zone_.set_update_failure(Error::Plain("refused"));
  EXPECT_FALSE(updator6_.Update("2001:db8::2"));
  EXPECT_EQ(Sent().size(), 1U);
  EXPECT_EQ(TakeLog(), Strings{"ErrDnsUpdate refused"});
  EXPECT_EQ(table_.Snapshot().aaaa.at("web1")->Val, "2001:db8::1");

  // Run tries the round again after a back-off pause, as for A records.
  Channel<std::string> ch(1);
  ch.Send("2001:db8::2");
  StopLockChecks();
  int updates = 0;
  zone_.set_on_call([&](const std::string& op) {
    if (op == "DnsUpdate" && ++updates == 2) {
      zone_.set_update_failure(Error());
      ch.Close();
    }
  });
  updator6_.Run(ch, [] {});
  EXPECT_EQ(clock_.sleeps(), (std::vector<int64_t>{1 * kSecond}));
  EXPECT_EQ(Zone("AAAA"), (std::map<std::string, std::string>{{"web1", "2001:db8::2"}}));
  EXPECT_EQ(Zone("A"), (std::map<std::string, std::string>{{"web1", "198.51.100.1"}}));
  EXPECT_EQ(TakeLog().at(2), "web1.example.com 2001:db8::1-->2001:db8::2");
  EXPECT_EQ(zone_.records().front().RecId, aaaa);
}

TEST_F(DualStackTest, RunNamesTheAaaaUpdator) {
  Channel<std::string> ch(1);
  ch.Close();
  updator6_.Run(ch, [] {});
  EXPECT_EQ(TakeLog(), (Strings{"Start DnsUpdator6...", "Finish DnsUpdator6!"}));
}

TEST_F(UpdatorTest, RunWaitsForReadinessThenTakesAddressesInOrder) {
  Seed({{"web1", "198.51.100.1"}});
  Channel<std::string> ch(1);
  ch.Send("203.0.113.7");
  std::thread checker;
  bool waited = false;

  updator_.Run(ch, [&] {
    waited = true;
    // Until readiness, the first address waits in the channel untouched.
    EXPECT_EQ(ch.Size(), 1U);
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(TakeLog(), Strings{"Start DnsUpdator..."});
    // A second sender, held until the first address is taken, so that both
    // addresses reach the updater in order.
    checker = std::thread([&] {
      ch.Send("203.0.113.8");
      ch.Close();
    });
  });
  checker.join();

  EXPECT_TRUE(waited);
  const std::vector<DnsRec> sent = Sent();
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(sent[0].Val, "203.0.113.7");
  EXPECT_EQ(sent[1].Val, "203.0.113.8");
  EXPECT_EQ(TakeLog(),
            (Strings{"web1.example.com 198.51.100.1-->203.0.113.7",
                     "web1.example.com 203.0.113.7-->203.0.113.8", "Finish DnsUpdator!"}));
}

}  // namespace
}  // namespace kiro::records
