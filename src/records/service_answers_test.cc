// How the synchroniser and the updaters meet the service's everyday answers:
// a duplicate, a conflict, a lock, a busy record, and the refusals only the
// operator can mend.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/backoff.h"
#include "records/dns_rec_sync.h"
#include "records/dns_updator.h"
#include "records/operator_hint.h"
#include "testing/records_test_fixture.h"

namespace kiro::records {
namespace {

using Strings = std::vector<std::string>;

Error Refusal(int status, const std::string& code) {
  Error::ServerFields fields;
  fields.status = status;
  fields.request_id = "R-1";
  fields.code = code;
  fields.message = "refused";
  return Error::ApiServer(fields);
}

class AnswersTest : public RecordsTest {
 protected:
  DnsRecSync MakeSync(std::string nid) {
    return DnsRecSync(
        table_, SyncSettings{std::move(nid), kZone, false}, zone_, clock_, clock_, random_, log_,
        [] {}, {}, &hints_);
  }

  // Takes web1's record (at 198.51.100.1) into the table.
  void Seed() {
    id_ = zone_.Put("A", "web1", "198.51.100.1");
    ASSERT_EQ(MakeSync("web1").Pass(), PassEnd::kSettled);
    TakeLog();
    TakeOps();
  }

  OperatorHints hints_{clock_};
  DnsUpdator updator_{table_, kZone, zone_, clock_, random_, log_, NodeFamily::kA, &hints_};
  std::string id_;
};

// What an update refusal leaves: the log, whether the round counts as done,
// and whether the next walk for the same address sends the record again.
TEST_F(AnswersTest, UpdateRefusalsEachSettleTheRecordTheirOwnWay) {
  const struct {
    const char* code;
    Strings log;
    bool done;
    bool sent_again;
  } cases[] = {
      {"DomainRecordDuplicate",
       {"web1.example.com already holds 203.0.113.7 (DomainRecordDuplicate)"},
       true,
       false},
      {"DomainRecordConflict",
       {"ErrDnsUpdate web1.example.com cannot hold an A record beside a record of another type "
        "there (DomainRecordConflict); tried again after the next pass"},
       true,
       false},
      {"DomainRecordLocked",
       {"web1.example.com is locked at the DNS service (DomainRecordLocked): left as it is until "
        "it is unlocked"},
       true,
       false},
      {"Forbidden.DomainLocked",
       {"web1.example.com is locked at the DNS service (Forbidden.DomainLocked): left as it is "
        "until it is unlocked"},
       true,
       false},
      {"InternalError", {"ErrDnsUpdate " + Refusal(400, "InternalError").Text()}, false, true},
  };
  for (const auto& c : cases) {
    testing::FakeZone zone(kZone);
    DnsRecTable table;
    zone.Put("A", "web1", "198.51.100.1");
    ASSERT_EQ(
        DnsRecSync(table, SyncSettings{"web1", kZone}, zone, clock_, clock_, random_, log_, [] {})
            .Pass(),
        PassEnd::kSettled);
    TakeLog();
    DnsUpdator updator(table, kZone, zone, clock_, random_, log_, NodeFamily::kA, &hints_);
    zone.set_update_failure(Refusal(400, c.code));
    EXPECT_EQ(updator.Update("203.0.113.7"), c.done) << c.code;
    EXPECT_EQ(TakeLog(), c.log) << c.code;
    zone.ClearCalls();
    updator.Update("203.0.113.7");
    EXPECT_EQ(zone.calls().size(), c.sent_again ? 1U : 0U) << c.code;
    TakeLog();
  }
}

// A locked record stays out of the walks until a pass takes in a change, and
// its line is logged once while it stays locked.
TEST_F(AnswersTest, ALockedRecordIsNeverSentAndToldOnce) {
  Seed();
  zone_.SetLocked(id_, true);
  DnsRecSync sync = MakeSync("web1");
  EXPECT_EQ(sync.Pass(), PassEnd::kSettled);
  EXPECT_EQ(TakeLog(), (Strings{"web1.example.com[" + id_ + ",A]:198.51.100.1",
                                "web1.example.com is locked at the DNS service: left as it is "
                                "until it is unlocked"}));
  EXPECT_TRUE(updator_.Update("203.0.113.7"));
  EXPECT_EQ(sync.Pass(), PassEnd::kSettled);
  EXPECT_TRUE(TakeLog().empty());
  EXPECT_EQ(TakeOps(), (Strings{"DnsList", "DnsList"}));

  // Unlocked: taken in again, and updated.
  zone_.SetLocked(id_, false);
  EXPECT_EQ(sync.Pass(), PassEnd::kSettled);
  EXPECT_TRUE(updator_.Update("203.0.113.7"));
  EXPECT_EQ(TakeLog(), (Strings{"web1.example.com[" + id_ + ",A]:198.51.100.1",
                                "web1.example.com 198.51.100.1-->203.0.113.7"}));
}

// A busy record is sent again after a short pause, a few times in all.
TEST_F(AnswersTest, ABusyRecordIsSentAgainAfterAShortPause) {
  Seed();
  int updates = 0;
  zone_.set_on_call([&](const std::string& op) {
    if (op != "DnsUpdate") return;
    zone_.set_update_failure(++updates < 3 ? Refusal(400, "LastOperationNotFinished") : Error());
  });
  EXPECT_TRUE(updator_.Update("203.0.113.7"));
  EXPECT_EQ(updates, 3);
  EXPECT_EQ(clock_.sleeps(), (std::vector<int64_t>{3 * kSecond, 3 * kSecond}));
  EXPECT_EQ(TakeLog(), Strings{"web1.example.com 198.51.100.1-->203.0.113.7"});
  TakeOps();

  // Still busy after the third: an ordinary failure, tried after the back-off.
  zone_.set_on_call(nullptr);
  zone_.set_update_failure(Refusal(400, "LastOperationNotFinished"));
  EXPECT_FALSE(updator_.Update("198.51.100.9"));
  EXPECT_EQ(TakeOps().size(), 3U);
}

// A creation refused as a duplicate finds a record made meanwhile by someone
// else: it is taken in and never made again.
TEST_F(AnswersTest, ADuplicateCreationTakesTheExistingRecordIn) {
  std::string id;
  zone_.set_on_call([&](const std::string& op) {
    if (op != "DnsAddRec" || !id.empty()) return;
    id = zone_.Put("A", "web1", "127.0.0.1");
    zone_.set_add_failure(Refusal(400, "DomainRecordDuplicate"));
  });
  DnsRecSync sync = MakeSync("web1");
  EXPECT_EQ(sync.Pass(), PassEnd::kSettled);
  EXPECT_EQ(TakeOps(), (Strings{"DnsList", "DnsAddRec", "DnsLookup"}));
  EXPECT_EQ(TakeLog(), Strings{"web1.example.com[" + id + ",A]:127.0.0.1"});
  EXPECT_EQ(sync.Pass(), PassEnd::kSettled);
  EXPECT_EQ(TakeOps(), Strings{"DnsList"});
}

// A refusal only the operator can mend: the error line, what to do once an
// hour, and the back-off at its cap.
TEST_F(AnswersTest, AnOperatorRefusalTellsWhatToDoOnceAnHourAndBacksOffToTheCap) {
  const Error refused = Refusal(403, "Forbidden.RAM");
  zone_.set_list_failure(refused);
  DnsRecSync sync = MakeSync("web1");
  const std::string hint = OperatorHintLine(OperatorCause::kPermission, kZone);
  EXPECT_EQ(sync.Step(), PassEnd::kListFailed);
  EXPECT_EQ(TakeLog(), (Strings{"ErrDnsQuery " + refused.Text(), hint}));
  EXPECT_EQ(clock_.sleeps().back(), BackoffCeilingNanos(kBackoffFailuresAtCap));
  EXPECT_EQ(BackoffCeilingNanos(kBackoffFailuresAtCap), kBackoffCapSeconds * kSecond);
  EXPECT_EQ(sync.Step(), PassEnd::kListFailed);
  EXPECT_EQ(TakeLog(), Strings{"ErrDnsQuery " + refused.Text()});
  clock_.AdvanceSeconds(3600);
  EXPECT_EQ(sync.Step(), PassEnd::kListFailed);
  EXPECT_EQ(TakeLog(), (Strings{"ErrDnsQuery " + refused.Text(), hint}));

  // The updaters share the hints: the same cause is not told again within the
  // hour.
  zone_.set_list_failure(Error());
  zone_.Put("A", "web1", "198.51.100.1");
  ASSERT_EQ(sync.Pass(), PassEnd::kSettled);
  TakeLog();
  zone_.set_update_failure(refused);
  EXPECT_FALSE(updator_.Update("203.0.113.7"));
  EXPECT_EQ(TakeLog(), Strings{"ErrDnsUpdate " + refused.Text()});
}

}  // namespace
}  // namespace kiro::records
