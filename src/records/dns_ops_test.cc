#include "records/dns_ops.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dnsapi/api_response.h"
#include "testing/fake_api_runtime.h"

namespace kiro::records {
namespace {

using Params = std::map<std::string, std::string>;

const AccessKeyPair kKeys{"id", "secret"};

std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i] == '+' ? ' ' : text[i]);
    }
  }
  return out;
}

// The query parameters of a URL.
Params QueryOf(const std::string& url) {
  Params params;
  const size_t q = url.find('?');
  if (q == std::string::npos) return params;
  std::string_view rest = std::string_view(url).substr(q + 1);
  while (!rest.empty()) {
    const size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const size_t eq = pair.find('=');
    params[PercentDecode(pair.substr(0, eq))] =
        eq == std::string_view::npos ? "" : PercentDecode(pair.substr(eq + 1));
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
  }
  return params;
}

// The DNS API of one zone, answered through the fake runtime's transport.
// The location service answers 404, so every call falls back to the
// compiled endpoint table.
class OpsTest : public ::testing::Test {
 protected:
  struct Answer {
    int status;
    std::string body;
  };

  OpsTest() {
    rt_.transport.set_responder([this](const platform::HttpRequest& r) {
      if (r.url.find(testing::FakeApiRuntime::kLocationHost) != std::string::npos) {
        return testing::FakeTransport::Answer(testing::FakeTransport::Response(404));
      }
      const Params params = QueryOf(r.url);
      Answer a;
      {
        const std::lock_guard<std::mutex> lock(mu_);
        calls_.push_back(params);
        a = answer_(params);
      }
      return testing::FakeTransport::Answer(testing::FakeTransport::Response(a.status, a.body));
    });
  }

  // The action parameters of the DNS calls received (the common ones left
  // out), in order.
  std::vector<Params> ActionParams() {
    static const char* const kCommon[] = {"AccessKeyId",    "Action",        "Format",
                                          "RegionId",       "Signature",     "SignatureMethod",
                                          "SignatureNonce", "SignatureType", "SignatureVersion",
                                          "Timestamp",      "Version"};
    const std::lock_guard<std::mutex> lock(mu_);
    std::vector<Params> out;
    for (Params p : calls_) {
      const std::string action = p["Action"];
      EXPECT_EQ(p["RegionId"], "cn-hangzhou");
      EXPECT_EQ(p["Version"], "2015-01-09");
      for (const char* name : kCommon) p.erase(name);
      p["(action)"] = action;
      out.push_back(p);
    }
    return out;
  }

  static std::string RecordJson(const std::string& id, const std::string& type,
                                const std::string& rr, const std::string& value) {
    return R"({"RecordId":")" + id + R"(","Type":")" + type + R"(","RR":")" + rr +
           R"(","Value":")" + value + R"(","TTL":600,"Locked":false,"DomainName":"example.com"})";
  }

  // Answers listings of `zone` page by page, as the service does.
  void ServeZone(const std::vector<std::string>& zone) {
    answer_ = [zone](const Params& p) {
      const size_t size = std::stoul(p.count("PageSize") ? p.at("PageSize") : "20");
      const size_t number = std::stoul(p.count("PageNumber") ? p.at("PageNumber") : "1");
      std::string items;
      for (size_t i = (number - 1) * size; i < zone.size() && i < number * size; ++i) {
        items += (items.empty() ? "" : ",") + zone[i];
      }
      return Answer{200, R"({"RequestId":"R","TotalCount":)" + std::to_string(zone.size()) +
                             R"(,"PageNumber":)" + std::to_string(number) + R"(,"PageSize":)" +
                             std::to_string(size) + R"(,"DomainRecords":{"Record":[)" + items +
                             "]}}"};
    };
  }

  testing::FakeApiRuntime rt_;
  std::mutex mu_;
  std::vector<Params> calls_;  // guarded by mu_
  std::function<Answer(const Params&)> answer_ = [](const Params&) {
    return Answer{200, R"({"RequestId":"R","RecordId":"777"})"};
  };
};

constexpr char kRefusal[] =
    R"({"RequestId":"R-2","Code":"DomainRecordDuplicate","Message":"The DNS record already exists."})";

TEST(ListingComplete, EndsAtTheCountOrAtAShortPage) {
  struct Case {
    size_t page_records;
    size_t read;
    int64_t total;
    bool complete;
  };
  const Case cases[] = {
      {0, 0, 0, true},      {100, 100, 250, false}, {100, 200, 250, false},
      {50, 250, 250, true}, {100, 100, 100, true},  {0, 200, 250, true},
      {30, 30, 250, true},  {100, 100, 0, true},    {100, 300, 250, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ListingComplete(c.page_records, c.read, c.total), c.complete)
        << c.page_records << " " << c.read << " " << c.total;
  }
}

TEST_F(OpsTest, ListReadsEveryPageOfTheZone) {
  std::vector<std::string> zone;
  for (int i = 0; i < 250; ++i) {
    const std::string n = std::to_string(i);
    zone.push_back(RecordJson(n, i % 2 ? "TXT" : "A", i == 230 ? "web1" : "h" + n, "v" + n));
  }
  ServeZone(zone);

  Result<std::vector<DnsRec>> listed = DnsList(kKeys, "example.com", rt_.runtime);
  ASSERT_TRUE(listed.ok()) << listed.error().Text();
  ASSERT_EQ(listed.value().size(), 250U);
  EXPECT_EQ(listed.value()[1],
            (DnsRec{.RecId = "1", .Type = "TXT", .RR = "h1", .Val = "v1", .Dom = "example.com"}));
  EXPECT_EQ(
      listed.value()[230],
      (DnsRec{.RecId = "230", .Type = "A", .RR = "web1", .Val = "v230", .Dom = "example.com"}));
  for (size_t i = 0; i < 250; ++i) EXPECT_EQ(listed.value()[i].RecId, std::to_string(i));

  const std::vector<Params> params = ActionParams();
  ASSERT_EQ(params.size(), 3U);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(params[i], (Params{{"(action)", "DescribeDomainRecords"},
                                 {"DomainName", "example.com"},
                                 {"PageSize", "100"},
                                 {"PageNumber", std::to_string(i + 1)}}));
  }
  // One client for the whole listing.
  EXPECT_EQ(rt_.pools_made, 1);
}

TEST_F(OpsTest, ListOfAnEmptyZoneOrSparseRecords) {
  ServeZone({});
  Result<std::vector<DnsRec>> listed = DnsList(kKeys, "example.com", rt_.runtime);
  ASSERT_TRUE(listed.ok()) << listed.error().Text();
  EXPECT_TRUE(listed.value().empty());
  EXPECT_EQ(ActionParams().size(), 1U);

  // Record objects without RecordId or Value give empty fields; every type
  // is listed.
  answer_ = [](const Params&) {
    return Answer{200, R"({"TotalCount":2,"DomainRecords":{"Record":[)"
                       R"({"Type":"MX","RR":"web1","Value":"mail.example.com","Priority":10},)"
                       R"({"Type":"A","RR":"web1","RecordId":"9"}]}})"};
  };
  listed = DnsList(kKeys, "example.com", rt_.runtime);
  ASSERT_TRUE(listed.ok()) << listed.error().Text();
  EXPECT_EQ(listed.value(),
            (std::vector<DnsRec>{
                {.RecId = "",
                 .Type = "MX",
                 .RR = "web1",
                 .Val = "mail.example.com",
                 .Dom = "example.com"},
                {.RecId = "9", .Type = "A", .RR = "web1", .Val = "", .Dom = "example.com"}}));
}

TEST_F(OpsTest, ListFailureOnAnyPageGivesTheClientsErrorAndNoList) {
  std::vector<std::string> zone(150, RecordJson("1", "A", "h", "v"));
  ServeZone(zone);
  const auto serve = answer_;
  answer_ = [serve](const Params& p) {
    if (p.at("PageNumber") == "2") return Answer{400, kRefusal};
    return serve(p);
  };
  const Result<std::vector<DnsRec>> listed = DnsList(kKeys, "example.com", rt_.runtime);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().Text(), dnsapi::ServerErrorFromBody(400, kRefusal).Text());
  EXPECT_EQ(ActionParams().size(), 2U);
}

TEST_F(OpsTest, AddSendsTheRecordAndTakesTheNewId) {
  DnsRec rec{.RecId = "", .Type = "A", .RR = "web1", .Val = "127.0.0.1", .Dom = "example.com"};
  ASSERT_TRUE(DnsAddRec(kKeys, rec, rt_.runtime).ok());
  EXPECT_EQ(
      rec,
      (DnsRec{
          .RecId = "777", .Type = "A", .RR = "web1", .Val = "127.0.0.1", .Dom = "example.com"}));
  EXPECT_EQ(ActionParams(), (std::vector<Params>{{{"(action)", "AddDomainRecord"},
                                                  {"DomainName", "example.com"},
                                                  {"RR", "web1"},
                                                  {"Type", "A"},
                                                  {"Value", "127.0.0.1"}}}));

  answer_ = [](const Params&) { return Answer{400, kRefusal}; };
  DnsRec refused{.RecId = "", .Type = "A", .RR = "web1", .Val = "127.0.0.1", .Dom = "example.com"};
  const DnsRec before = refused;
  const Error err = DnsAddRec(kKeys, refused, rt_.runtime);
  EXPECT_EQ(err.Text(), dnsapi::ServerErrorFromBody(400, kRefusal).Text());
  EXPECT_EQ(refused, before);
}

TEST_F(OpsTest, UpdateSendsIdNameTypeAndValueOnly) {
  const DnsRec rec{
      .RecId = "42", .Type = "A", .RR = "web1", .Val = "203.0.113.7", .Dom = "example.com"};
  ASSERT_TRUE(DnsUpdate(kKeys, rec, rt_.runtime).ok());

  // An empty field is not sent at all.
  DnsRec unnamed = rec;
  unnamed.RecId.clear();
  answer_ = [](const Params&) { return Answer{400, kRefusal}; };
  EXPECT_FALSE(DnsUpdate(kKeys, unnamed, rt_.runtime).ok());

  EXPECT_EQ(ActionParams(), (std::vector<Params>{{{"(action)", "UpdateDomainRecord"},
                                                  {"RecordId", "42"},
                                                  {"RR", "web1"},
                                                  {"Type", "A"},
                                                  {"Value", "203.0.113.7"}},
                                                 {{"(action)", "UpdateDomainRecord"},
                                                  {"RR", "web1"},
                                                  {"Type", "A"},
                                                  {"Value", "203.0.113.7"}}}));
  // A fresh client for every operation.
  EXPECT_EQ(rt_.pools_made, 2);
}

}  // namespace
}  // namespace kiro::records
