#include "records/dns_rec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/dns_rec_table.h"

namespace kiro::records {
namespace {

TEST(DnsRec, StringShowsNameIdTypeAndValue) {
  const DnsRec created{
      .RecId = "1234", .Type = "A", .RR = "web1", .Val = "203.0.113.7", .Dom = "example.com"};
  EXPECT_EQ(created.String(), "web1.example.com[1234,A]:203.0.113.7");
  const DnsRec fresh{.Type = "A", .RR = "web1", .Val = "127.0.0.1", .Dom = "example.com"};
  EXPECT_EQ(fresh.String(), "web1.example.com[,A]:127.0.0.1");
  EXPECT_EQ(DnsRec{}.String(), ".[,]:");
}

TEST(NodeCodes, SplitTrimSkipEmptyMergeDuplicates) {
  struct Case {
    const char* nid;
    std::vector<std::string> codes;
  };
  const Case cases[] = {
      {"", {}},
      {" , ,,\t", {}},
      {"web1", {"web1"}},
      {"web1, web1 ,,web2", {"web1", "web2"}},
      // Unicode white space at both ends: no-break space, ideographic space,
      // next line, line separator.
      {"\u00a0web1\u3000,\u0085web2\u2028", {"web1", "web2"}},
      // Inner white space stays; codes are compared exactly.
      {"a b,a  b,Web1,web1", {"a b", "a  b", "Web1", "web1"}},
      // A zero-width space is not white space.
      {"\u200bweb1", {"\u200bweb1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(NodeCodes(c.nid), c.codes) << "nid: " << c.nid;
}

}  // namespace
}  // namespace kiro::records
