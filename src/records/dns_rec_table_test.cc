#include "records/dns_rec_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kiro::records {
namespace {

using Strings = std::vector<std::string>;

constexpr char kZone[] = "example.com";

TEST(TakesIn, ARecordThatIsNewOrDiffersInIdOrValue) {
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

TEST(NoteUpdates, CopiesDifferingRecordsAndWritesTheAddressIntoTheTable) {
  DnsRecMap map;
  map["empty"] = std::nullopt;
  map["same"] = DnsRec{.RecId = "1", .Type = "A", .RR = "same", .Val = "203.0.113.7", .Dom = kZone};
  map["web1"] = DnsRec{.RecId = "2", .Type = "A", .RR = "web1", .Val = "127.0.0.1", .Dom = kZone};
  map["web2"] = DnsRec{.RecId = "3", .Type = "A", .RR = "web2", .Val = "", .Dom = kZone};

  const std::vector<NotedUpdate> noted = NoteUpdates(map, "203.0.113.7");
  ASSERT_EQ(noted.size(), 2U);
  EXPECT_EQ(noted[0].rec,
            (DnsRec{.RecId = "2", .Type = "A", .RR = "web1", .Val = "203.0.113.7", .Dom = kZone}));
  EXPECT_EQ(noted[0].previous, "127.0.0.1");
  EXPECT_EQ(noted[1].rec.RecId, "3");
  EXPECT_EQ(noted[1].previous, "");
  EXPECT_FALSE(map["empty"].has_value());
  for (const char* code : {"same", "web1", "web2"}) EXPECT_EQ(map[code]->Val, "203.0.113.7");

  // The same address again finds nothing to do.
  EXPECT_TRUE(NoteUpdates(map, "203.0.113.7").empty());
  // Addresses are compared as exact text.
  EXPECT_EQ(NoteUpdates(map, "203.0.113.07").size(), 3U);
}

TEST(DnsRecTable, TakesInOnlyTheNodeRecordTypesSpelledExactly) {
  DnsRecTable table;
  table.Reset({"web1"}, true);
  Strings taken;
  const TakenHook note = [&taken](const DnsRec& rec) { taken.push_back(rec.Type); };
  std::vector<DnsRec> others;
  for (const char* type : {"TXT", "MX", "CNAME", "a", "aaaa", "Aaaa", "", "A "}) {
    others.push_back(DnsRec{.RecId = "9", .Type = type, .RR = "web1", .Val = "198.51.100.1"});
  }
  EXPECT_EQ(table.TakeInListed(others, note), Strings{"web1"});
  EXPECT_TRUE(taken.empty());

  const std::vector<DnsRec> node_records = {
      DnsRec{.RecId = "1", .Type = "A", .RR = "web1", .Val = "198.51.100.1"},
      DnsRec{.RecId = "2", .Type = "AAAA", .RR = "web1", .Val = "2001:db8::1"}};
  EXPECT_TRUE(table.TakeInListed(node_records, note).empty());
  EXPECT_EQ(taken, (Strings{"A", "AAAA"}));
  const DnsRecSnapshot snapshot = table.Snapshot();
  EXPECT_EQ(snapshot.a.at("web1"), node_records[0]);
  EXPECT_EQ(snapshot.aaaa.at("web1"), node_records[1]);
}

}  // namespace
}  // namespace kiro::records
