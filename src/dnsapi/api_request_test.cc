#include "dnsapi/api_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/build_constants.h"
#include "base/text.h"
#include "dnsapi/signer.h"
#include "testing/fake_clock.h"
#include "testing/fake_random.h"

namespace kiro::dnsapi {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int64_t k20210620T100000Z = 1'624'183'200;

// The pairs of a URL's query string, as they stand (not decoded), in order.
std::vector<std::pair<std::string, std::string>> QueryPairs(const std::string& url) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const size_t q = url.find('?');
  if (q == std::string::npos) return pairs;
  for (const std::string& item : Split(std::string_view(url).substr(q + 1), '&')) {
    const size_t eq = item.find('=');
    pairs.emplace_back(item.substr(0, eq), eq == std::string::npos ? "" : item.substr(eq + 1));
  }
  return pairs;
}

std::vector<std::string> Names(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<std::string> names;
  names.reserve(pairs.size());
  for (const auto& p : pairs) names.push_back(p.first);
  return names;
}

TEST(NewApiRequest, GivesTheDnsDefaultsForEachAction) {
  for (const char* action : {kDescribeDomainRecords, kAddDomainRecord, kUpdateDomainRecord}) {
    const ApiRequest r = NewApiRequest(action);
    EXPECT_EQ(r.scheme, "");
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.host, "");
    EXPECT_EQ(r.port, "");
    EXPECT_EQ(r.region_id, "");
    EXPECT_EQ(r.product, "Alidns");
    EXPECT_EQ(r.version, "2015-01-09");
    EXPECT_EQ(r.action_name, action);
    EXPECT_EQ(r.accept_format, "JSON");
    EXPECT_EQ(r.location_service_code, "alidns");
    EXPECT_EQ(r.endpoint_type, "openAPI");
    EXPECT_TRUE(r.query_params.empty());
    EXPECT_TRUE(r.form_params.empty());
    EXPECT_EQ(r.headers, (ParamMap{{"x-sdk-client", "kiro/1.0.0"},
                                   {"x-sdk-invoke-type", "normal"},
                                   {"Accept-Encoding", "identity"}}));
    EXPECT_EQ(r.string_to_sign, "");
    for (const ActionParam& p : r.action_params) {
      EXPECT_EQ(p.value, "") << action << " " << p.name;
      EXPECT_EQ(p.place, ParamPlace::kQuery) << action << " " << p.name;
    }
  }
}

TEST(NewApiRequest, DeclaresExactlyTheActionsParameters) {
  struct Case {
    const char* action;
    std::vector<std::string> declared;
  };
  const Case cases[] = {
      {kDescribeDomainRecords,
       {"DomainName", "PageSize", "ValueKeyWord", "GroupId", "OrderBy", "PageNumber",
        "UserClientIp", "SearchMode", "Lang", "KeyWord", "TypeKeyWord", "RRKeyWord", "Direction"}},
      {kAddDomainRecord,
       {"DomainName", "RR", "Type", "Value", "Line", "UserClientIp", "Lang", "Priority", "TTL"}},
      {kUpdateDomainRecord,
       {"RecordId", "RR", "Type", "Value", "Line", "UserClientIp", "Lang", "Priority", "TTL"}},
      {"DescribeRegions", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names;
    for (const ActionParam& p : NewApiRequest(c.action).action_params) names.push_back(p.name);
    EXPECT_EQ(names, c.declared) << c.action;
  }
}

TEST(ApiRequest, SetsOnlyDeclaredParameters) {
  ApiRequest r = NewApiRequest(kDescribeDomainRecords);
  EXPECT_TRUE(r.SetParam("DomainName", "example.com"));
  EXPECT_TRUE(r.SetParam("PageNumber", int64_t{2}));
  EXPECT_FALSE(r.SetParam("RecordId", "1"));
  EXPECT_FALSE(r.SetParam("domainname", "x"));
  EXPECT_EQ(r.Param("DomainName"), "example.com");
  EXPECT_EQ(r.Param("PageNumber"), "2");
  EXPECT_EQ(r.Param("RecordId"), "");
}

TEST(NewCommonRequest, IsARequestOfTheInvokeTypeCommon) {
  const ApiRequest r = NewCommonRequest("Location", "2015-06-12", "DescribeEndpoints");
  EXPECT_EQ(r.product, "Location");
  EXPECT_EQ(r.version, "2015-06-12");
  EXPECT_EQ(r.action_name, "DescribeEndpoints");
  EXPECT_EQ(r.accept_format, "JSON");
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.location_service_code, "");
  EXPECT_EQ(r.endpoint_type, "");
  EXPECT_TRUE(r.action_params.empty());
  EXPECT_EQ(r.headers, (ParamMap{{"x-sdk-client", "kiro/1.0.0"},
                                 {"x-sdk-invoke-type", "common"},
                                 {"Accept-Encoding", "identity"}}));
}

TEST(UserAgent, NamesPlatformRuntimeAndCore) {
  const std::string want = "AlibabaCloud (" + AsciiLower(build::kSystemName) + "; " +
                           AsciiLower(build::kArchName) + ") " + std::string(RuntimeToken()) +
                           " Core/0.0.1";
  EXPECT_EQ(UserAgent(), want);
  EXPECT_EQ(&UserAgent(), &UserAgent());
  // "<compiler>/<version>", checked by hand: GoogleTest's regex on Windows
  // has no bracket classes.
  const std::string token(RuntimeToken());
  const size_t slash = token.find('/');
  ASSERT_NE(slash, std::string::npos) << token;
  EXPECT_GT(slash, 0u) << token;
  EXPECT_EQ(token.find_first_not_of("abcdefghijklmnopqrstuvwxyz+"), slash) << token;
  EXPECT_LT(slash + 1, token.size()) << token;
  EXPECT_EQ(token.find_first_not_of("0123456789.", slash + 1), std::string::npos) << token;
}

class BuildHttpRequestTest : public ::testing::Test {
 protected:
  BuildHttpRequestTest() : clock_(k20210620T100000Z * platform::kNanosPerSecond) {}

  static ApiRequest Update(std::string rr) {
    ApiRequest r = NewApiRequest(kUpdateDomainRecord);
    r.SetParam("RecordId", "1234");
    r.SetParam("RR", std::move(rr));
    r.SetParam("Type", "A");
    r.SetParam("Value", "203.0.113.7");
    r.host = "alidns.aliyuncs.com";
    r.scheme = "HTTPS";
    return r;
  }

  Result<platform::HttpRequest> Build(ApiRequest& r, std::string_view region = "cn-hangzhou",
                                      std::string_view extra = "") {
    return BuildHttpRequest(r, region, keys_, extra, clock_, random_);
  }

  AccessKeyPair keys_{"testid", "testsecret"};
  testing::FakeClock clock_;
  testing::FakeRandom random_;
};

// The UpdateDomainRecord example: pair order, the time stamp in its three
// encodings, the empty SignatureType, headers and body.
TEST_F(BuildHttpRequestTest, ComposesTheUpdateDomainRecordExample) {
  ApiRequest r = Update("web1");
  Result<platform::HttpRequest> http = Build(r);
  ASSERT_TRUE(http.ok()) << http.error().Text();
  EXPECT_EQ(http.value().method, "POST");
  EXPECT_EQ(http.value().url,
            "https://alidns.aliyuncs.com/?AccessKeyId=testid&Action=UpdateDomainRecord&Format=JSON"
            "&RR=web1&RecordId=1234&RegionId=cn-hangzhou&Signature=3Rlc4xRiVnYw60Qf39dkbs%2F9E5s%"
            "3D&SignatureMethod=HMAC-SHA1&SignatureNonce=000102030405460788090a0b0c0d0e0f"
            "&SignatureType=&SignatureVersion=1.0&Timestamp=2021-06-20T10%3A00%3A00Z&Type=A"
            "&Value=203.0.113.7&Version=2015-01-09");
  EXPECT_THAT(r.string_to_sign, HasSubstr("%26SignatureType%3D%26"));
  EXPECT_THAT(r.string_to_sign, HasSubstr("Timestamp%3D2021-06-20T10%253A00%253A00Z"));
  EXPECT_EQ(r.string_to_sign.rfind("POST&%2F&AccessKeyId%3Dtestid%26Action%3DUpdateDomainRecord"
                                   "%26Format%3DJSON%26RR%3Dweb1%26",
                                   0),
            0u);
  EXPECT_EQ(http.value().body, "");
  std::vector<std::pair<std::string, std::string>> headers;
  for (const platform::HttpHeader& h : http.value().headers) headers.emplace_back(h.name, h.value);
  EXPECT_THAT(
      headers,
      ElementsAre(std::pair{"Accept-Encoding", "identity"},
                  std::pair{"Content-Type", "application/x-www-form-urlencoded"},
                  std::pair{"x-sdk-client", "kiro/1.0.0"}, std::pair{"x-sdk-core-version", "0.0.1"},
                  std::pair{"x-sdk-invoke-type", "normal"}, std::pair{"User-Agent", UserAgent()}));
}

TEST_F(BuildHttpRequestTest, SendsOnlyTheGivenActionParameters) {
  ApiRequest r = NewApiRequest(kDescribeDomainRecords);
  r.SetParam("DomainName", "example.com");
  r.SetParam("PageSize", int64_t{100});
  r.host = "alidns.aliyuncs.com";
  r.scheme = "https";
  Result<platform::HttpRequest> http = Build(r);
  ASSERT_TRUE(http.ok());
  EXPECT_THAT(Names(QueryPairs(http.value().url)),
              ElementsAre("AccessKeyId", "Action", "DomainName", "Format", "PageSize", "RegionId",
                          "Signature", "SignatureMethod", "SignatureNonce", "SignatureType",
                          "SignatureVersion", "Timestamp", "Version"));
}

// A value stands form-encoded in the URL and percent-encoded in the canonical
// query string, which the string to sign encodes once more.
TEST_F(BuildHttpRequestTest, EncodesValuesInTheUrlAndInTheStringToSign) {
  struct Case {
    std::string rr;
    std::string in_url;
    std::string in_string_to_sign;
  };
  const Case cases[] = {
      {"a b", "a+b", "a%2520b"},
      {"~x", "~x", "~x"},
      {"*", "%2A", "%252A"},
      {"é", "%C3%A9", "%25C3%25A9"},
      {"a+b&c=d", "a%2Bb%26c%3Dd", "a%252Bb%2526c%253Dd"},
  };
  for (const Case& c : cases) {
    ApiRequest r = Update(c.rr);
    Result<platform::HttpRequest> http = Build(r);
    ASSERT_TRUE(http.ok());
    EXPECT_THAT(http.value().url, HasSubstr("&RR=" + c.in_url + "&")) << c.rr;
    EXPECT_THAT(r.string_to_sign, HasSubstr("%26RR%3D" + c.in_string_to_sign + "%26")) << c.rr;
  }
}

TEST_F(BuildHttpRequestTest, SignatureIsEscapedInTheUrl) {
  // Walk the clock until the signature holds each of the characters that
  // need escaping.
  bool saw_plus = false;
  bool saw_slash = false;
  for (int i = 0; i < 200 && !(saw_plus && saw_slash); ++i) {
    ApiRequest r = Update("web1");
    Result<platform::HttpRequest> http = Build(r);
    ASSERT_TRUE(http.ok());
    const std::string sig = r.query_params["Signature"];
    ASSERT_EQ(sig.size(), 28u);
    EXPECT_EQ(sig.back(), '=');
    std::string escaped;
    for (const char c : sig) {
      escaped += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
    }
    EXPECT_THAT(http.value().url, HasSubstr("&Signature=" + escaped + "&"));
    saw_plus = saw_plus || sig.find('+') != std::string::npos;
    saw_slash = saw_slash || sig.find('/') != std::string::npos;
    clock_.AdvanceSeconds(1);
  }
  EXPECT_TRUE(saw_plus && saw_slash);
}

TEST_F(BuildHttpRequestTest, RebuildStampsAndSignsAfreshButKeepsTheRegion) {
  ApiRequest r = Update("web1");
  Result<platform::HttpRequest> first = Build(r, "cn-hangzhou");
  ASSERT_TRUE(first.ok());
  const std::string first_string_to_sign = r.string_to_sign;
  clock_.AdvanceSeconds(7);
  Result<platform::HttpRequest> second = Build(r, "cn-beijing");
  ASSERT_TRUE(second.ok());

  auto value_of = [](const platform::HttpRequest& http, const std::string& name) {
    std::vector<std::string> values;
    for (const auto& [n, v] : QueryPairs(http.url)) {
      if (n == name) values.push_back(v);
    }
    return values;
  };
  EXPECT_NE(value_of(first.value(), "SignatureNonce"), value_of(second.value(), "SignatureNonce"));
  EXPECT_THAT(value_of(second.value(), "Timestamp"), ElementsAre("2021-06-20T10%3A00%3A07Z"));
  EXPECT_THAT(value_of(second.value(), "RegionId"), ElementsAre("cn-hangzhou"));
  EXPECT_EQ(value_of(second.value(), "Signature").size(), 1u);
  EXPECT_NE(value_of(first.value(), "Signature"), value_of(second.value(), "Signature"));
  EXPECT_NE(r.string_to_sign, first_string_to_sign);
  EXPECT_EQ(r.query_params["Signature"], ComputeSignature(r.string_to_sign, keys_.secret));
  EXPECT_EQ(second.value().headers.size(), first.value().headers.size());
}

TEST_F(BuildHttpRequestTest, RequestsOwnRegionIdIsKeptEvenWhenEmpty) {
  ApiRequest r = Update("web1");
  r.query_params["RegionId"] = "";
  Result<platform::HttpRequest> http = Build(r);
  ASSERT_TRUE(http.ok());
  EXPECT_THAT(http.value().url, HasSubstr("&RegionId=&"));
}

TEST_F(BuildHttpRequestTest, ExtraUserAgentTextIsAppended) {
  ApiRequest r = Update("web1");
  Result<platform::HttpRequest> http = Build(r, "cn-hangzhou", "ops/2");
  ASSERT_TRUE(http.ok());
  EXPECT_EQ(http.value().headers.back().name, "User-Agent");
  EXPECT_EQ(http.value().headers.back().value, UserAgent() + " Extra/ops/2");
}

TEST_F(BuildHttpRequestTest, FormParametersMakeTheBodyAndAreSigned) {
  ApiRequest r = NewCommonRequest("Location", "2015-06-12", "DescribeEndpoints");
  r.method = "GET";
  r.scheme = "HTTPS";
  r.host = "location-readonly.aliyuncs.com";
  r.query_params = {{"Id", "cn-hangzhou"}, {"ServiceCode", "alidns"}, {"Type", "openAPI"}};
  r.form_params = {{"Note", "a b*"}, {"Type", "form"}};
  Result<platform::HttpRequest> http = Build(r);
  ASSERT_TRUE(http.ok());
  EXPECT_EQ(http.value().method, "GET");
  EXPECT_EQ(http.value().body, "Note=a+b%2A&Type=form");
  EXPECT_THAT(http.value().url, HasSubstr("&Type=openAPI&"));
  EXPECT_EQ(r.string_to_sign.rfind("GET&%2F&", 0), 0u);
  EXPECT_THAT(r.string_to_sign, HasSubstr("%26Note%3Da%2520b%252A%26"));
  EXPECT_THAT(r.string_to_sign, HasSubstr("%26Type%3Dform%26"));
  EXPECT_THAT(r.string_to_sign, Not(HasSubstr("openAPI")));
}

TEST_F(BuildHttpRequestTest, UrlFromSchemeHostAndPort) {
  struct Case {
    std::string scheme;
    std::string host;
    std::string port;
    std::string want_prefix;  // empty: refused
  };
  const Case cases[] = {
      {"HTTPS", "alidns.aliyuncs.com", "", "https://alidns.aliyuncs.com/?"},
      {"Http", "alidns.aliyuncs.com", "8080", "http://alidns.aliyuncs.com:8080/?"},
      {"https", "127.0.0.1:8443", "", "https://127.0.0.1:8443/?"},
      {"https", "[::1]", "443", "https://[::1]:443/?"},
      {"https", "[::1]:443", "", "https://[::1]:443/?"},
      {"https", "my_host-1.example", "", "https://my_host-1.example/?"},
      {"ftp", "alidns.aliyuncs.com", "", ""},
      {"", "alidns.aliyuncs.com", "", ""},
      {"https", "", "", ""},
      {"https", "a b", "", ""},
      {"https", "evil.example/x?", "", ""},
      {"https", "user@alidns.aliyuncs.com", "", ""},
      {"https", "alidns.aliyuncs.com#", "", ""},
      {"https", "host:", "", ""},
      {"https", "host:12x", "", ""},
      {"https", "[::1", "", ""},
      {"https", "[::1]x", "", ""},
      {"https", "h\xc3\xa9st", "", ""},
      {"https", "alidns.aliyuncs.com", "8x", ""},
      {"https", "127.0.0.1:8443", "80", ""},
  };
  for (const Case& c : cases) {
    ApiRequest r = Update("web1");
    r.scheme = c.scheme;
    r.host = c.host;
    r.port = c.port;
    Result<platform::HttpRequest> http = Build(r);
    if (c.want_prefix.empty()) {
      EXPECT_FALSE(http.ok()) << c.scheme << " " << c.host << " " << c.port;
      // Signed by then: the string to sign of this build is kept.
      EXPECT_NE(r.string_to_sign, "") << c.host;
    } else {
      ASSERT_TRUE(http.ok()) << http.error().Text();
      EXPECT_EQ(http.value().url.rfind(c.want_prefix, 0), 0u) << http.value().url;
    }
  }
}

TEST_F(BuildHttpRequestTest, RefusalTextsNameWhatIsWrong) {
  ApiRequest r = Update("web1");
  r.host = "a b";
  EXPECT_EQ(Build(r).error().Text(), "invalid host \"a b\" in the request URL");
  r.host = "alidns.aliyuncs.com";
  r.scheme = "ftp";
  EXPECT_EQ(Build(r).error().Text(), "unsupported protocol scheme \"ftp\"");
}

TEST_F(BuildHttpRequestTest, RandomSourceFailureSendsNothing) {
  random_.set_failure("no entropy");
  ApiRequest r = Update("web1");
  Result<platform::HttpRequest> http = Build(r);
  ASSERT_FALSE(http.ok());
  EXPECT_EQ(http.error().Text(), "cannot make the signature nonce: no entropy");
  EXPECT_EQ(r.query_params.count("Signature"), 0u);
  EXPECT_EQ(r.string_to_sign, "");
}

}  // namespace
}  // namespace kiro::dnsapi
