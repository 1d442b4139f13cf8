/*
 * Checks the decoder from outside, through DecodeLocationAnswer and Host. One table holds bodies
 * that must decode, each with the host expected from it, and the other holds bodies that must
 * fail. An empty host in the first table therefore means a well-formed answer without a usable
 * host, not an error.
 */
#include "dnsapi/location_answer.h"

#include <gtest/gtest.h>

namespace kiro::dnsapi {
namespace {

TEST(LocationAnswer, HostOfTheFirstEntryOfASuccessfulAnswer) {
  struct Case {
    const char* name;
    const char* body;
    std::string host;
  };
  // The empty results come from different conditions in Host: Success not true, Endpoints missing
  // or null, an empty list, or a first entry without a host. In "empty first host" the second
  // entry has "b", which must not be used instead.
  const Case cases[] = {
      {"usual", R"({"Endpoints":{"Endpoint":[{"Endpoint":"a.test","Id":"cn-hangzhou",
          "Namespace":"","SerivceCode":"alidns","Type":"openAPI"},{"Endpoint":"b.test"}]},
          "RequestId":"R","Success":true})",
       "a.test"},
      {"keys in lower case", R"({"endpoints":{"endpoint":[{"endpoint":"a.test"}]},"success":true})",
       "a.test"},
      {"keys in upper case", R"({"ENDPOINTS":{"ENDPOINT":[{"ENDPOINT":"a.test"}]},"SUCCESS":true})",
       "a.test"},
      {"later key wins",
       R"({"Success":false,"success":true,"Endpoints":{"Endpoint":[{"Endpoint":"x"}]}})", "x"},
      {"success false", R"({"Success":false,"Endpoints":{"Endpoint":[{"Endpoint":"a.test"}]}})",
       ""},
      {"success missing", R"({"Endpoints":{"Endpoint":[{"Endpoint":"a.test"}]}})", ""},
      {"success null", R"({"Success":null,"Endpoints":{"Endpoint":[{"Endpoint":"a.test"}]}})", ""},
      {"empty list", R"({"Success":true,"Endpoints":{"Endpoint":[]}})", ""},
      {"null list", R"({"Success":true,"Endpoints":{"Endpoint":null}})", ""},
      {"no Endpoints", R"({"Success":true})", ""},
      {"null Endpoints", R"({"Success":true,"Endpoints":null})", ""},
      {"empty first host",
       R"({"Success":true,"Endpoints":{"Endpoint":[{"Endpoint":""},{"Endpoint":"b"}]}})", ""},
      {"null first host", R"({"Success":true,"Endpoints":{"Endpoint":[{"Endpoint":null}]}})", ""},
      {"null document", "null", ""},
      {"unknown keys skipped", R"({"Success":true,"Extra":[1,{"a":2}],"Endpoints":{"Other":5,
          "Endpoint":[{"Endpoint":"a.test","Protocols":{"Protocols":["HTTP"]}}]}})",
       "a.test"},
  };
  for (const Case& c : cases) {
    Result<LocationAnswer> answer = DecodeLocationAnswer(c.body);
    // Ends the test before value() is called on a failed result, and names the case.
    ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error().Text();
    EXPECT_EQ(answer.value().Host(), c.host) << c.name;
  }
}

TEST(LocationAnswer, StrictRulesRejectWrongKinds) {
  // The first three bodies and the last are not complete JSON documents and fail in the parser.
  // The others parse and fail on the kind of a value, at each depth from the top level down to an
  // entry's text field.
  const char* bodies[] = {
      "",
      "not json",
      R"({"Success":true)",
      R"([])",
      R"({"Success":"true"})",
      R"({"Success":1})",
      R"({"Endpoints":[]})",
      R"({"Endpoints":{"Endpoint":{}}})",
      R"({"Endpoints":{"Endpoint":[5]}})",
      R"({"Endpoints":{"Endpoint":[{"Endpoint":7}]}})",
      R"({"RequestId":1})",
      R"({"Success":true} trailing)",
  };
  for (const char* body : bodies) {
    Result<LocationAnswer> answer = DecodeLocationAnswer(body);
    ASSERT_FALSE(answer.ok()) << body;
    // Parse errors and kind errors are built in different places but share this prefix.
    EXPECT_NE(answer.error().Text().find("decode location answer"), std::string::npos);
  }
}

}  // namespace
}  // namespace kiro::dnsapi
