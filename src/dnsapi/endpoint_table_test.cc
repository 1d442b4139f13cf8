/*
 * Checks the table through its public look-ups, feeding it both the compiled text and hand-written
 * JSON. Together the tests fix three rules: matching is exact, the first match decides even when
 * its value is empty, and one fault anywhere empties the whole table.
 */
#include "dnsapi/endpoint_table.h"

#include <gtest/gtest.h>

namespace kiro::dnsapi {
namespace {

TEST(EndpointTable, CompiledTextNamesTheApiHostForAlidnsOnly) {
  // The host goes through writing and parsing unchanged, port included.
  EndpointTable table(CompiledEndpointTableText("dns.example.test:8443"));
  EXPECT_TRUE(table.parse_error().ok());
  EXPECT_EQ(table.RegionalEndpoint("alidns", "cn-hangzhou"), "dns.example.test:8443");
  EXPECT_EQ(table.GlobalEndpoint("alidns"), "dns.example.test:8443");
  EXPECT_EQ(table.RegionalEndpoint("alidns", "cn-beijing"), "");
  EXPECT_EQ(table.RegionalEndpoint("ecs", "cn-hangzhou"), "");
  EXPECT_EQ(table.GlobalEndpoint("ecs"), "");
  EXPECT_EQ(table.GlobalEndpoint("Alidns"), "");  // the caller lower-cases
}

TEST(EndpointTable, CompiledTextEscapesTheHost) {
  // The input is a"b\c. Written without escaping, its quote would end the JSON string early and
  // the parse would fail.
  EndpointTable table(CompiledEndpointTableText("a\"b\\c"));
  EXPECT_TRUE(table.parse_error().ok());
  EXPECT_EQ(table.GlobalEndpoint("alidns"), "a\"b\\c");
}

TEST(EndpointTable, FirstMatchingProductAndRegionWin) {
  EndpointTable table(R"({"products":[
      {"code":"a","regional_endpoints":null,"global_endpoint":""},
      {"code":"a","regional_endpoints":[{"region":"r","endpoint":"second"}],"global_endpoint":"g2"},
      {"code":"b","regional_endpoints":[{"region":"r","endpoint":""},{"region":"r","endpoint":"late"}],
       "global_endpoint":"gb","document_id":"7","location_service_code":"b",
       "regional_endpoint_pattern":"b.[RegionId].example"},
      {"code":"c","regional_endpoints":[{"region":"x","endpoint":"cx"},{"region":"r","endpoint":"cr"}]}
  ]})");
  ASSERT_TRUE(table.parse_error().ok()) << table.parse_error().Text();
  EXPECT_EQ(table.RegionalEndpoint("a", "r"), "");  // the first "a" has a null list
  EXPECT_EQ(table.GlobalEndpoint("a"), "");         // and an empty global endpoint
  EXPECT_EQ(table.RegionalEndpoint("b", "r"), "");  // the first "r" is empty
  EXPECT_EQ(table.GlobalEndpoint("b"), "gb");
  // A region that does not match is passed over, so "r" is found behind "x".
  EXPECT_EQ(table.RegionalEndpoint("c", "r"), "cr");
  // The member is absent, which reads as empty and is no fault.
  EXPECT_EQ(table.GlobalEndpoint("c"), "");
}

TEST(EndpointTable, BrokenTextGivesAnEmptyTableAndSaysWhy) {
  // One text per kind of fault, from broken syntax to a region that is a number.
  const char* texts[] = {
      "{",
      "[]",
      R"({"products":{}})",
      R"({"products":[1]})",
      R"({"products":[{"code":5}]})",
      R"({"products":[{"code":"a","regional_endpoints":[{"region":1}]}]})",
  };
  for (const char* text : texts) {
    EndpointTable table(text);
    EXPECT_FALSE(table.parse_error().ok()) << text;
    // The last text has a readable product "a" whose region is faulty; it must not be found
    // either.
    EXPECT_EQ(table.GlobalEndpoint("a"), "") << text;
  }
}

}  // namespace
}  // namespace kiro::dnsapi
