#include "records/dns_ops.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/mutex.h"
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
        const MutexLock lock(mu_);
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
    const MutexLock lock(mu_);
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

  struct Rec {
    std::string id, type, rr, value;
  };

  static std::string RecordJson(const Rec& r) {
    return R"({"RecordId":")" + r.id + R"(","Type":")" + r.type + R"(","RR":")" + r.rr +
           R"(","Value":")" + r.value + R"(","TTL":600,"Locked":false,"DomainName":"example.com"})";
  }

  // Answers listings of `zone` page by page, as the service does, and
  // lookups by name as loosely as the service: the host asked for anywhere
  // in the host record, in any case.
  void ServeZone(const std::vector<Rec>& zone) {
    answer_ = [zone](const Params& p) {
      std::vector<Rec> matching = zone;
      if (p.at("Action") == "DescribeSubDomainRecords") {
        const std::string sub = p.at("SubDomain");
        const std::string host = sub.substr(0, sub.size() - std::string(".example.com").size());
        std::erase_if(matching, [&](const Rec& r) {
          return r.rr.find(host) == std::string::npos ||
                 (p.count("Type") && r.type != p.at("Type"));
        });
      }
      const size_t size = std::stoul(p.count("PageSize") ? p.at("PageSize") : "20");
      const size_t number = std::stoul(p.count("PageNumber") ? p.at("PageNumber") : "1");
      std::string items;
      for (size_t i = (number - 1) * size; i < matching.size() && i < number * size; ++i) {
        items += (items.empty() ? "" : ",") + RecordJson(matching[i]);
      }
      return Answer{200, R"({"RequestId":"R","TotalCount":)" + std::to_string(matching.size()) +
                             R"(,"PageNumber":)" + std::to_string(number) + R"(,"PageSize":)" +
                             std::to_string(size) + R"(,"DomainRecords":{"Record":[)" + items +
                             "]}}"};
    };
  }

  testing::FakeApiRuntime rt_;
  Mutex mu_;
  std::vector<Params> calls_ GUARDED_BY(mu_);
  std::function<Answer(const Params&)> answer_ = [](const Params&) {
    return Answer{200, R"({"RequestId":"R","RecordId":"777"})"};
  };
};

constexpr char kRefusal[] =
    R"({"RequestId":"R-2","Code":"DomainRecordDuplicate","Message":"The DNS record already exists."})";

TEST(LookupComplete, EndsWhenFoundAtTheCountOrAtAShortPage) {
  struct Case {
    size_t page_records;
    size_t read;
    int64_t total;
    bool found_all;
    bool complete;
  };
  const Case cases[] = {
      {0, 0, 0, false, true},        {100, 100, 250, false, false}, {100, 100, 250, true, true},
      {100, 200, 250, false, false}, {50, 250, 250, false, true},   {100, 100, 100, false, true},
      {30, 30, 250, false, true},    {100, 100, 0, false, true},    {100, 300, 250, false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LookupComplete(c.page_records, c.read, c.total, c.found_all), c.complete)
        << c.page_records << " " << c.read << " " << c.total << " " << c.found_all;
  }
}

TEST_F(OpsTest, ListAsksForTheFirstPageOnlyAndGivesTheCount) {
  std::vector<Rec> zone;
  for (int i = 0; i < 250; ++i) {
    const std::string n = std::to_string(i);
    zone.push_back({n, i % 2 ? "TXT" : "A", "h" + n, "v" + n});
  }
  ServeZone(zone);

  Result<ZonePage> listed = DnsList(kKeys, "example.com", rt_.runtime);
  ASSERT_TRUE(listed.ok()) << listed.error().Text();
  EXPECT_EQ(listed.value().total_count, 250);
  ASSERT_EQ(listed.value().records.size(), 100U);
  EXPECT_EQ(listed.value().records[1],
            (DnsRec{.RecId = "1", .Type = "TXT", .RR = "h1", .Val = "v1", .Dom = "example.com"}));
  // No page number: the wire of a zone that fits in one page.
  EXPECT_EQ(ActionParams(), (std::vector<Params>{{{"(action)", "DescribeDomainRecords"},
                                                  {"DomainName", "example.com"},
                                                  {"PageSize", "100"}}}));
}

TEST_F(OpsTest, ListOfAnEmptyZoneOrSparseRecords) {
  ServeZone({});
  Result<ZonePage> listed = DnsList(kKeys, "example.com", rt_.runtime);
  ASSERT_TRUE(listed.ok()) << listed.error().Text();
  EXPECT_TRUE(listed.value().records.empty());
  EXPECT_EQ(listed.value().total_count, 0);

  // Record objects without RecordId or Value give empty fields; every type
  // is listed.
  answer_ = [](const Params&) {
    return Answer{200, R"({"TotalCount":2,"DomainRecords":{"Record":[)"
                       R"({"Type":"MX","RR":"web1","Value":"mail.example.com","Priority":10},)"
                       R"({"Type":"A","RR":"web1","RecordId":"9"}]}})"};
  };
  listed = DnsList(kKeys, "example.com", rt_.runtime);
  ASSERT_TRUE(listed.ok()) << listed.error().Text();
  EXPECT_EQ(listed.value().records,
            (std::vector<DnsRec>{
                {.RecId = "",
                 .Type = "MX",
                 .RR = "web1",
                 .Val = "mail.example.com",
                 .Dom = "example.com"},
                {.RecId = "9", .Type = "A", .RR = "web1", .Val = "", .Dom = "example.com"}}));

  answer_ = [](const Params&) { return Answer{400, kRefusal}; };
  listed = DnsList(kKeys, "example.com", rt_.runtime);
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error().Text(), dnsapi::ServerErrorFromBody(400, kRefusal).Text());
}

// The service marks a locked record "Locked": true, a boolean or, from some
// endpoints, a string; the record keeps the mark, and its log form stays as it was.
TEST_F(OpsTest, ListAndLookupKeepTheLockedMark) {
  answer_ = [](const Params&) {
    return Answer{200,
                  R"({"TotalCount":4,"DomainRecords":{"Record":[)"
                  R"({"RecordId":"1","Type":"A","RR":"web1","Value":"192.0.2.1","Locked":true},)"
                  R"({"RecordId":"2","Type":"AAAA","RR":"web1","Value":"2001:db8::1",)"
                  R"("Locked":"true"},)"
                  R"({"RecordId":"3","Type":"A","RR":"web2","Value":"192.0.2.2",)"
                  R"("Locked":"False"},)"
                  R"({"RecordId":"4","Type":"A","RR":"web3","Value":"192.0.2.3"}]}})"};
  };
  const DnsRec locked_a{.RecId = "1",
                        .Type = "A",
                        .RR = "web1",
                        .Val = "192.0.2.1",
                        .Dom = "example.com",
                        .Locked = true};
  const DnsRec locked_aaaa{.RecId = "2",
                           .Type = "AAAA",
                           .RR = "web1",
                           .Val = "2001:db8::1",
                           .Dom = "example.com",
                           .Locked = true};
  Result<ZonePage> listed = DnsList(kKeys, "example.com", rt_.runtime);
  ASSERT_TRUE(listed.ok()) << listed.error().Text();
  EXPECT_EQ(listed.value().records,
            (std::vector<DnsRec>{
                locked_a,
                locked_aaaa,
                {.RecId = "3", .Type = "A", .RR = "web2", .Val = "192.0.2.2", .Dom = "example.com"},
                {.RecId = "4", .Type = "A", .RR = "web3", .Val = "192.0.2.3", .Dom = "example.com"},
            }));
  Result<std::vector<DnsRec>> found = DnsLookup(kKeys, "example.com", "web1", true, rt_.runtime);
  ASSERT_TRUE(found.ok()) << found.error().Text();
  EXPECT_EQ(found.value(), (std::vector<DnsRec>{locked_a, locked_aaaa}));
  EXPECT_EQ(locked_a.String(), "web1.example.com[1,A]:192.0.2.1");
}

TEST_F(OpsTest, LookupMatchesHostAndTypeExactlyOnOurSide) {
  ServeZone({{"1", "A", "rpi", "v1"},
             {"2", "TXT", "pi", "v2"},
             {"3", "A", "pi.lab", "v3"},
             {"4", "A", "pi", "v4"},
             {"5", "A", "api", "v5"}});
  Result<std::vector<DnsRec>> found = DnsLookup(kKeys, "example.com", "pi", false, rt_.runtime);
  ASSERT_TRUE(found.ok()) << found.error().Text();
  EXPECT_EQ(found.value(),
            (std::vector<DnsRec>{
                {.RecId = "4", .Type = "A", .RR = "pi", .Val = "v4", .Dom = "example.com"}}));
  EXPECT_EQ(ActionParams(), (std::vector<Params>{{{"(action)", "DescribeSubDomainRecords"},
                                                  {"SubDomain", "pi.example.com"},
                                                  {"Type", "A"},
                                                  {"PageSize", "100"}}}));

  ServeZone({{"1", "A", "rpi", "v1"}});
  found = DnsLookup(kKeys, "example.com", "pi", false, rt_.runtime);
  ASSERT_TRUE(found.ok()) << found.error().Text();
  EXPECT_TRUE(found.value().empty());

  answer_ = [](const Params&) { return Answer{400, kRefusal}; };
  found = DnsLookup(kKeys, "example.com", "pi", false, rt_.runtime);
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().Text(), dnsapi::ServerErrorFromBody(400, kRefusal).Text());
}

TEST_F(OpsTest, LookupReadsOnOnlyWhileLooseMatchesHideTheRecord) {
  std::vector<Rec> zone;
  zone.reserve(151);
  for (int i = 0; i < 150; ++i)
    zone.push_back({std::to_string(i), "A", "x" + std::to_string(i) + "pi", "v"});
  zone.push_back({"900", "A", "pi", "203.0.113.9"});
  ServeZone(zone);
  Result<std::vector<DnsRec>> found = DnsLookup(kKeys, "example.com", "pi", false, rt_.runtime);
  ASSERT_TRUE(found.ok()) << found.error().Text();
  ASSERT_EQ(found.value().size(), 1U);
  EXPECT_EQ(found.value()[0].RecId, "900");
  const std::vector<Params> params = ActionParams();
  ASSERT_EQ(params.size(), 2U);
  EXPECT_EQ(params[1].at("PageNumber"), "2");
}

TEST_F(OpsTest, LookupWithAaaaSendsNoTypeAndKeepsBothFamilies) {
  ServeZone({{"1", "AAAA", "rpi", "2001:db8::1"},
             {"2", "TXT", "pi", "v2"},
             {"3", "AAAA", "pi", "2001:db8::3"},
             {"4", "A", "pi", "198.51.100.4"},
             {"5", "CNAME", "pi", "x.example.net"}});
  Result<std::vector<DnsRec>> found = DnsLookup(kKeys, "example.com", "pi", true, rt_.runtime);
  ASSERT_TRUE(found.ok()) << found.error().Text();
  EXPECT_EQ(
      found.value(),
      (std::vector<DnsRec>{
          {.RecId = "3", .Type = "AAAA", .RR = "pi", .Val = "2001:db8::3", .Dom = "example.com"},
          {.RecId = "4", .Type = "A", .RR = "pi", .Val = "198.51.100.4", .Dom = "example.com"}}));
  EXPECT_EQ(ActionParams(), (std::vector<Params>{{{"(action)", "DescribeSubDomainRecords"},
                                                  {"SubDomain", "pi.example.com"},
                                                  {"PageSize", "100"}}}));

  // An A record on the first page of loose matches is not enough: the AAAA
  // record may be on the next.
  std::vector<Rec> zone{{"900", "A", "pi", "198.51.100.9"}};
  for (int i = 0; i < 150; ++i)
    zone.push_back({std::to_string(i), "A", "x" + std::to_string(i) + "pi", "v"});
  zone.push_back({"901", "AAAA", "pi", "2001:db8::9"});
  ServeZone(zone);
  found = DnsLookup(kKeys, "example.com", "pi", true, rt_.runtime);
  ASSERT_TRUE(found.ok()) << found.error().Text();
  ASSERT_EQ(found.value().size(), 2U);
  EXPECT_EQ(found.value()[1].RecId, "901");
  const std::vector<Params> params = ActionParams();
  ASSERT_EQ(params.size(), 3U);  // the first lookup's one page, then two
  EXPECT_EQ(params[2].at("PageNumber"), "2");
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

TEST_F(OpsTest, EndpointIsResolvedOnceAndSendsNoAction) {
  // The location service's 404 leaves the compiled table's host.
  const Result<std::string> table = DnsEndpoint(kKeys, rt_.runtime);
  ASSERT_TRUE(table.ok()) << table.error().Text();
  EXPECT_EQ(table.value(), testing::FakeApiRuntime::kTableHost);
  EXPECT_TRUE(ActionParams().empty());

  // A host the location service gives is kept for the calls that follow.
  testing::FakeApiRuntime located;
  int location_requests = 0;
  located.transport.set_responder([&location_requests](const platform::HttpRequest& r) {
    if (r.url.find(testing::FakeApiRuntime::kLocationHost) == std::string::npos) {
      return testing::FakeTransport::Answer(testing::FakeTransport::Response(
          200, R"({"RequestId":"R","TotalCount":0,"DomainRecords":{"Record":[]}})"));
    }
    ++location_requests;
    return testing::FakeTransport::Answer(testing::FakeTransport::Response(
        200, R"({"Endpoints":{"Endpoint":[{"Endpoint":"dns.located.test","Id":"cn-hangzhou",)"
             R"("SerivceCode":"alidns","Type":"openAPI"}]},"RequestId":"X","Success":true})"));
  });
  const Result<std::string> host = DnsEndpoint(kKeys, located.runtime);
  ASSERT_TRUE(host.ok()) << host.error().Text();
  EXPECT_EQ(host.value(), "dns.located.test");
  ASSERT_TRUE(DnsList(kKeys, "example.com", located.runtime).ok());
  EXPECT_EQ(location_requests, 1);
  const std::vector<platform::HttpRequest> sent = located.transport.requests();
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_NE(sent[1].url.find("dns.located.test"), std::string::npos) << sent[1].url;
}

}  // namespace
}  // namespace kiro::records
