#include "dnsapi/dns_responses.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/log_capture.h"

namespace kiro::dnsapi {
namespace {

platform::HttpResponse Ok(std::string body) {
  platform::HttpResponse r;
  r.status = 200;
  r.body = std::move(body);
  return r;
}

class DnsResponsesTest : public ::testing::Test {
 protected:
  testing::LogCapture sink_;
  ApiTrace trace_{false, sink_};
};

// A listing as the service writes it: integers as numbers, Locked as a
// boolean, records of several types.
TEST_F(DnsResponsesTest, DescribeDomainRecordsFillsTheNestedRecordList) {
  const std::string body = R"({
    "TotalCount": 3, "PageSize": 100, "PageNumber": 1,
    "RequestId": "536E9CAD-DB30-4647-AC87-AA5CC38C5382",
    "DomainRecords": {"Record": [
      {"RR": "web1", "Line": "default", "Status": "ENABLE", "Locked": false, "Type": "A",
       "DomainName": "example.com", "Value": "203.0.113.7", "RecordId": "9999985", "TTL": 600,
       "Weight": 1},
      {"RR": "web1", "Line": "default", "Status": "ENABLE", "Locked": true, "Type": "MX",
       "DomainName": "example.com", "Value": "mail.example.com", "RecordId": "9999986",
       "TTL": 600, "Priority": 10, "Remark": "mail"},
      {"RR": "web2", "Type": "A", "TTL": "600"}
    ]}})";
  DescribeDomainRecordsResponse r;
  const Error e = DecodeResponse(Ok(body), r, "JSON", trace_);
  ASSERT_TRUE(e.ok()) << e.Text();
  EXPECT_EQ(r.RequestId, "536E9CAD-DB30-4647-AC87-AA5CC38C5382");
  EXPECT_EQ(r.TotalCount, 3);
  EXPECT_EQ(r.PageSize, 100);
  EXPECT_EQ(r.PageNumber, 1);
  ASSERT_EQ(r.DomainRecords.Record.size(), 3u);

  const DomainRecord& a = r.DomainRecords.Record[0];
  EXPECT_EQ(a.RR, "web1");
  EXPECT_EQ(a.Type, "A");
  EXPECT_EQ(a.Value, "203.0.113.7");
  EXPECT_EQ(a.RecordId, "9999985");
  EXPECT_EQ(a.DomainName, "example.com");
  EXPECT_EQ(a.Line, "default");
  EXPECT_EQ(a.Status, "ENABLE");
  EXPECT_FALSE(a.Locked);
  EXPECT_EQ(a.TTL, 600);
  EXPECT_EQ(a.Weight, 1);
  EXPECT_EQ(a.Priority, 0);

  const DomainRecord& mx = r.DomainRecords.Record[1];
  EXPECT_EQ(mx.Type, "MX");
  EXPECT_TRUE(mx.Locked);
  EXPECT_EQ(mx.Priority, 10);
  EXPECT_EQ(mx.Remark, "mail");

  // A record object without RecordId or Value leaves them empty.
  const DomainRecord& bare = r.DomainRecords.Record[2];
  EXPECT_EQ(bare.RR, "web2");
  EXPECT_EQ(bare.RecordId, "");
  EXPECT_EQ(bare.Value, "");
  EXPECT_EQ(bare.TTL, 600);
  EXPECT_EQ(r.api_response().body, body);
}

TEST_F(DnsResponsesTest, AnEmptyZoneOrAnEmptyBodyListsNothing) {
  for (const char* body :
       {R"({"TotalCount":0,"DomainRecords":{"Record":[]}})", R"({"DomainRecords":{"Record":null}})",
        R"({"DomainRecords":null})", R"({"DomainRecords":{}})", ""}) {
    DescribeDomainRecordsResponse r;
    const Error e = DecodeResponse(Ok(body), r, "JSON", trace_);
    EXPECT_TRUE(e.ok()) << body << ": " << e.Text();
    EXPECT_TRUE(r.DomainRecords.Record.empty()) << body;
    EXPECT_EQ(r.TotalCount, 0);
  }
}

TEST_F(DnsResponsesTest, AFailureInsideTheListNamesItsPath) {
  DescribeDomainRecordsResponse r;
  const Error e =
      DecodeResponse(Ok(R"({"DomainRecords":{"Record":[{"RR":"a"},{"RR":"b","Locked":"yes"}]}})"),
                     r, "JSON", trace_);
  ASSERT_NE(e.cause(), nullptr);
  EXPECT_EQ(e.code(), "SDK.JsonUnmarshalError");
  EXPECT_EQ(e.cause()->Text(),
            "DescribeDomainRecordsResponse.DomainRecords: DomainRecordList.Record: [1]: "
            "DomainRecord.Locked: bool decoder: unsupported bool value: yes, error found in #10 "
            "byte of ...|ked\":\"yes\"}]}}|..., bigger context ...|ds\":{\"Record"
            "\":[{\"RR\":\"a\"},{\"RR\":\"b\",\"Locked\":\"yes\"}]}}|...");
}

TEST_F(DnsResponsesTest, AddAndUpdateTakeRequestIdAndRecordId) {
  const std::string body = R"({"RequestId":"R-7","RecordId":"1234","Extra":[1,2]})";
  AddDomainRecordResponse add;
  ASSERT_TRUE(DecodeResponse(Ok(body), add, "JSON", trace_).ok());
  EXPECT_EQ(add.RequestId, "R-7");
  EXPECT_EQ(add.RecordId, "1234");

  UpdateDomainRecordResponse update;
  ASSERT_TRUE(
      DecodeResponse(Ok(R"({"RequestId":"R-8","RecordId":1234})"), update, "JSON", trace_).ok());
  EXPECT_EQ(update.RequestId, "R-8");
  EXPECT_EQ(update.RecordId, "1234");
}

}  // namespace
}  // namespace kiro::dnsapi
