#include "agent/record_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_clock.h"
#include "testing/fake_zone.h"

namespace kiro {
namespace {

Error ServerError(const std::string& code, int status = 400) {
  Error::ServerFields fields;
  fields.status = status;
  fields.request_id = "R-1";
  fields.code = code;
  fields.message = "refused";
  return Error::ApiServer(fields);
}

class RecordEventsTest : public ::testing::Test {
 protected:
  // "<event> <record> <type> <old> -> <new> [error]" of each event told.
  std::vector<std::string> Told() {
    std::vector<std::string> told;
    for (const Event& e : events_) {
      told.push_back(e.name + " " + e.record + " " + e.type + " " + e.old_value + " -> " +
                     e.new_value + (e.error.empty() ? "" : " [" + e.error + "]"));
    }
    events_.clear();
    return told;
  }
  records::DnsRec Rec(const std::string& id, const std::string& val) {
    return records::DnsRec{
        .RecId = id, .Type = "A", .RR = "web1", .Val = val, .Dom = "example.com"};
  }

  testing::FakeClock clock_;
  testing::FakeZone zone_{"example.com"};
  std::vector<Event> events_;
  EventingRecordService service_{zone_, [this](Event e) { events_.push_back(std::move(e)); },
                                 clock_, "example.com"};
};

TEST_F(RecordEventsTest, CreatedAndUpdatedCarryTheValues) {
  const std::string id = zone_.Put("A", "web1", "203.0.113.7");
  ASSERT_TRUE(service_.DnsList("example.com", 1).ok());
  ASSERT_TRUE(service_.DnsUpdate(Rec(id, "198.51.100.7")).ok());
  records::DnsRec fresh{.Type = "A", .RR = "web2", .Val = "127.0.0.1", .Dom = "example.com"};
  ASSERT_TRUE(service_.DnsAddRec(fresh).ok());
  ASSERT_TRUE(service_.DnsUpdate(Rec(fresh.RecId, "198.51.100.7")).ok());
  EXPECT_EQ(Told(), (std::vector<std::string>{
                        "updated web1.example.com A 203.0.113.7 -> 198.51.100.7",
                        "created web2.example.com A  -> 127.0.0.1",
                        "updated web1.example.com A 127.0.0.1 -> 198.51.100.7",
                    }));
  ASSERT_TRUE(events_.empty());
}

TEST_F(RecordEventsTest, FailingOnceWhileItFailsThenRecovered) {
  const std::string id = zone_.Put("A", "web1", "203.0.113.7");
  ASSERT_TRUE(service_.DnsList("example.com", 1).ok());
  zone_.set_update_failure(ServerError("InternalError", 500));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(service_.DnsUpdate(Rec(id, "198.51.100.7")).ok());
  ASSERT_FALSE(events_.empty());
  // The sentence is one line; the error field keeps the error's whole text.
  EXPECT_EQ(events_[0].text,
            "kiro cannot keep the A record web1.example.com: InternalError: refused");
  EXPECT_NE(events_[0].error.find('\n'), std::string::npos);
  const std::vector<std::string> failing = Told();
  ASSERT_EQ(failing.size(), 1U);
  EXPECT_EQ(failing[0].rfind("failing web1.example.com A  -> 198.51.100.7 [", 0), 0U) << failing[0];
  zone_.set_update_failure(Error());
  ASSERT_TRUE(service_.DnsUpdate(Rec(id, "198.51.100.7")).ok());
  EXPECT_EQ(Told(), (std::vector<std::string>{
                        "updated web1.example.com A 203.0.113.7 -> 198.51.100.7",
                        "recovered web1.example.com A  -> 198.51.100.7",
                    }));
}

TEST_F(RecordEventsTest, DuplicateAndBusyAnswersAreNoFailure) {
  const std::string id = zone_.Put("A", "web1", "203.0.113.7");
  for (const char* code : {"DomainRecordDuplicate", "LastOperationNotFinished"}) {
    zone_.set_update_failure(ServerError(code));
    EXPECT_FALSE(service_.DnsUpdate(Rec(id, "198.51.100.7")).ok());
    EXPECT_TRUE(Told().empty()) << code;
  }
}

TEST_F(RecordEventsTest, ARefusalForTheOperatorIsToldOnceAnHourPerCause) {
  const std::string id = zone_.Put("A", "web1", "203.0.113.7");
  zone_.set_update_failure(ServerError("Forbidden.RAM", 403));
  EXPECT_FALSE(service_.DnsUpdate(Rec(id, "198.51.100.7")).ok());
  std::vector<Event> first = events_;
  ASSERT_EQ(Told().size(), 2U);
  EXPECT_EQ(first[0].name, kEventFailing);
  EXPECT_EQ(first[1].name, kEventRefused);
  EXPECT_EQ(first[1].text.rfind("Access key: the key lacks a DNS permission", 0), 0U);
  clock_.AdvanceSeconds(1800);
  EXPECT_FALSE(service_.DnsUpdate(Rec(id, "198.51.100.7")).ok());
  EXPECT_TRUE(Told().empty());
  clock_.AdvanceSeconds(1801);
  EXPECT_FALSE(service_.DnsUpdate(Rec(id, "198.51.100.7")).ok());
  const std::vector<Event> again = events_;
  ASSERT_EQ(Told().size(), 1U);
  EXPECT_EQ(again[0].name, kEventRefused);
}

TEST_F(RecordEventsTest, ALookupTellsForEachTypeAskedFor) {
  zone_.set_lookup_failure(ServerError("InternalError", 500));
  EXPECT_FALSE(service_.DnsLookup("example.com", "web1", true).ok());
  EXPECT_EQ(Told().size(), 2U);
  zone_.set_lookup_failure(Error());
  EXPECT_TRUE(service_.DnsLookup("example.com", "web1", true).ok());
  EXPECT_EQ(Told(), (std::vector<std::string>{"recovered web1.example.com A  -> ",
                                              "recovered web1.example.com AAAA  -> "}));
}

}  // namespace
}  // namespace kiro
