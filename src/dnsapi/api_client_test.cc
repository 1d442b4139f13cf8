#include "dnsapi/api_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "dnsapi/dns_responses.h"
#include "testing/fake_api_runtime.h"

namespace kiro::dnsapi {
namespace {

using platform::HttpDeadline;
using platform::HttpFailure;
using platform::HttpPhase;
using platform::HttpRequest;
using platform::HttpResponse;
using testing::FakeApiRuntime;
using testing::FakeTransport;

constexpr char kLocatedHost[] = "located.test";
const AccessKeyPair kKeys{"LTAIexampleid", "not-a-real-secret"};

std::string LocationBody(const std::string& host) {
  return R"({"Endpoints":{"Endpoint":[{"Endpoint":")" + host + R"("}]},"Success":true})";
}

constexpr char kListBody[] =
    R"({"RequestId":"R1","TotalCount":1,"PageNumber":1,"PageSize":100,"DomainRecords":)"
    R"({"Record":[{"RR":"web1","Type":"A","Value":"203.0.113.7","RecordId":"42"}]}})";

// The value of a query parameter in a URL, as written there.
std::string QueryParam(const std::string& url, const std::string& name) {
  size_t q = url.find('?');
  std::string query = q == std::string::npos ? "" : url.substr(q + 1);
  size_t pos = 0;
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    std::string pair = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return "";
}

std::string HostOf(const std::string& url) {
  size_t start = url.find("://") + 3;
  return url.substr(start, url.find('/', start) - start);
}

// Answers location requests and DNS requests from separate scripts; an
// empty location script answers with kLocatedHost.
class Router {
 public:
  explicit Router(FakeTransport& transport) {
    transport.set_responder([this](const HttpRequest& r) { return Answer(r); });
  }

  void PushLocation(FakeTransport::Answer a) EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    location_.push_back(std::move(a));
  }
  void PushDns(FakeTransport::Answer a) EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    dns_.push_back(std::move(a));
  }

 private:
  FakeTransport::Answer Answer(const HttpRequest& r) EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    bool location = HostOf(r.url) == FakeApiRuntime::kLocationHost;
    std::deque<FakeTransport::Answer>& script = location ? location_ : dns_;
    if (script.empty()) {
      if (location) return FakeTransport::Response(200, LocationBody(kLocatedHost));
      return FakeTransport::Failure("no DNS answer scripted");
    }
    FakeTransport::Answer a = std::move(script.front());
    script.pop_front();
    return a;
  }

  Mutex mu_;
  std::deque<FakeTransport::Answer> location_ GUARDED_BY(mu_);
  std::deque<FakeTransport::Answer> dns_ GUARDED_BY(mu_);
};

class ApiClientTest : public ::testing::Test {
 protected:
  ApiRequest ListRequest() {
    ApiRequest r = NewApiRequest(kDescribeDomainRecords);
    r.SetParam("DomainName", "example.com");
    r.SetParam("PageSize", 100);
    return r;
  }

  std::vector<HttpRequest> Sent(const std::string& host) {
    std::vector<HttpRequest> out;
    for (const HttpRequest& r : fake_.transport.requests()) {
      if (HostOf(r.url) == host) out.push_back(r);
    }
    return out;
  }

  FakeApiRuntime fake_;
  Router router_{fake_.transport};
  ApiClient client_{"cn-hangzhou", kKeys, fake_.runtime};
};

TEST_F(ApiClientTest, FirstCallLooksUpTheEndpointThenSendsTheSignedRequest) {
  router_.PushDns(FakeTransport::Response(200, kListBody));
  ApiRequest request = ListRequest();
  DescribeDomainRecordsResponse response;
  Error err = client_.Execute(request, response);
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_EQ(response.TotalCount, 1);
  ASSERT_EQ(response.DomainRecords.Record.size(), 1u);
  EXPECT_EQ(response.DomainRecords.Record[0].RecordId, "42");
  EXPECT_EQ(response.api_response().status, 200);

  std::vector<HttpRequest> sent = fake_.transport.requests();
  ASSERT_EQ(sent.size(), 2u);
  const HttpRequest& lookup = sent[0];
  EXPECT_EQ(lookup.method, "GET");
  EXPECT_EQ(lookup.url.rfind("https://location.test/?", 0), 0u) << lookup.url;
  EXPECT_EQ(QueryParam(lookup.url, "Action"), "DescribeEndpoints");
  EXPECT_EQ(QueryParam(lookup.url, "Id"), "cn-hangzhou");
  EXPECT_EQ(QueryParam(lookup.url, "ServiceCode"), "alidns");
  EXPECT_EQ(QueryParam(lookup.url, "Type"), "openAPI");
  EXPECT_EQ(QueryParam(lookup.url, "RegionId"), "cn-hangzhou");
  EXPECT_EQ(QueryParam(lookup.url, "AccessKeyId"), kKeys.id);

  const HttpRequest& call = sent[1];
  EXPECT_EQ(call.method, "POST");
  EXPECT_EQ(call.url.rfind("https://located.test/?", 0), 0u) << call.url;
  EXPECT_EQ(QueryParam(call.url, "Action"), "DescribeDomainRecords");
  EXPECT_EQ(QueryParam(call.url, "DomainName"), "example.com");
  EXPECT_EQ(request.host, kLocatedHost);
  EXPECT_EQ(request.scheme, "HTTPS");
  EXPECT_EQ(fake_.pools_made, 1);  // the lookup and the call share the client's pool
  for (const HttpRequest& r : sent) {
    EXPECT_EQ(r.connect_timeout_ms, 5'000);
    EXPECT_EQ(r.timeout_ms, 10'000);
    EXPECT_EQ(r.max_connection_age_ms, 10'000);
    EXPECT_EQ(r.proxy, "");
  }

  // A second call (on a fresh client, like the agent's) within the hour
  // makes no lookup.
  ApiClient second("cn-hangzhou", kKeys, fake_.runtime);
  router_.PushDns(FakeTransport::Response(200, kListBody));
  ApiRequest again = ListRequest();
  DescribeDomainRecordsResponse r2;
  ASSERT_TRUE(second.Execute(again, r2).ok());
  EXPECT_EQ(Sent(FakeApiRuntime::kLocationHost).size(), 1u);
  EXPECT_EQ(Sent(kLocatedHost).size(), 2u);
}

TEST_F(ApiClientTest, ServerErrorsAreRetriedAtOnceWithAFreshSignatureToTheSameHost) {
  for (int i = 0; i < 3; ++i) router_.PushDns(FakeTransport::Response(503, "busy"));
  router_.PushDns(FakeTransport::Response(200, kListBody));
  ApiRequest request = ListRequest();
  DescribeDomainRecordsResponse response;
  Error err = client_.Execute(request, response);
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_EQ(response.RequestId, "R1");

  std::vector<HttpRequest> attempts = Sent(kLocatedHost);
  ASSERT_EQ(attempts.size(), 4u);
  EXPECT_EQ(Sent(FakeApiRuntime::kLocationHost).size(), 1u);
  std::set<std::string> nonces;
  std::set<std::string> signatures;
  for (const HttpRequest& a : attempts) {
    nonces.insert(QueryParam(a.url, "SignatureNonce"));
    signatures.insert(QueryParam(a.url, "Signature"));
    EXPECT_EQ(QueryParam(a.url, "RegionId"), "cn-hangzhou");
  }
  EXPECT_EQ(nonces.size(), 4u);
  EXPECT_EQ(signatures.size(), 4u);
  EXPECT_TRUE(fake_.clock.sleeps().empty());  // no pause between attempts
}

TEST_F(ApiClientTest, AServerErrorOnEveryAttemptEndsWithTheLastAnswer) {
  for (int i = 0; i < 3; ++i) {
    router_.PushDns(FakeTransport::Response(503, R"({"Code":"Busy)" + std::to_string(i) + R"("})"));
  }
  router_.PushDns(FakeTransport::Response(
      503, R"({"Code":"ServiceUnavailable","Message":"try later","RequestId":"R4"})"));
  router_.PushDns(FakeTransport::Response(200, kListBody));  // never asked for
  ApiRequest request = ListRequest();
  DescribeDomainRecordsResponse response;
  Error err = client_.Execute(request, response);
  ASSERT_EQ(err.kind(), Error::Kind::kApiServer);
  EXPECT_EQ(err.server().status, 503);
  EXPECT_EQ(err.server().code, "ServiceUnavailable");
  EXPECT_EQ(err.server().request_id, "R4");
  EXPECT_EQ(Sent(kLocatedHost).size(), 4u);
}

TEST_F(ApiClientTest, ClientErrorsAreNotRetried) {
  router_.PushDns(FakeTransport::Response(
      400, R"({"Code":"InvalidParameter","Message":"bad","RequestId":"R","Recommend":"see"})"));
  ApiRequest request = ListRequest();
  DescribeDomainRecordsResponse response;
  Error err = client_.Execute(request, response);
  EXPECT_EQ(
      err.Text(),
      "SDK.ServerError\nErrorCode: InvalidParameter\nRecommend: see\nRequestId: R\nMessage: bad");
  EXPECT_EQ(Sent(kLocatedHost).size(), 1u);
}

TEST_F(ApiClientTest, NoResponseOnEveryAttemptIsATimeoutError) {
  struct Case {
    const char* failure;
    HttpPhase phase;
    int max_retry_count;
    std::string want;
  };
  const std::string head = "[SDK.TimeoutError] The request timed out ";
  const std::string tail = ", perhaps we should have the threshold raised a little?";
  const Case cases[] = {
      {"dial tcp 127.0.0.1:9: Connection refused", HttpPhase::kConnect, 3,
       head + "4 times(4 for retry)" + tail +
           " Connect timeout. Please set a valid ConnectTimeout." +
           "\ncaused by:\ndial tcp 127.0.0.1:9: Connection refused"},
      {"read tcp 127.0.0.1:5->127.0.0.1:6: Connection reset by peer", HttpPhase::kRead, 3,
       head + "4 times(4 for retry)" + tail + " Read timeout. Please set a valid ReadTimeout." +
           "\ncaused by:\nread tcp 127.0.0.1:5->127.0.0.1:6: Connection reset by peer"},
      {"proxyconnect tcp proxy:3128: refused", HttpPhase::kProxy, 0,
       head + "1 times(1 for retry)" + tail +
           " Connect timeout. Please set a valid ConnectTimeout." +
           "\ncaused by:\nproxyconnect tcp proxy:3128: refused"},
  };
  for (const Case& c : cases) {
    FakeApiRuntime fake;
    Router router(fake.transport);
    for (int i = 0; i < 4; ++i) router.PushDns(FakeTransport::Failure(c.failure, c.phase));
    router.PushDns(FakeTransport::Response(200, kListBody));
    ApiClient client("cn-hangzhou", kKeys, fake.runtime);
    client.config().max_retry_count = c.max_retry_count;
    ApiRequest request = ListRequest();
    DescribeDomainRecordsResponse response;
    Error err = client.Execute(request, response);
    EXPECT_EQ(err.Text(), c.want);
    EXPECT_EQ(err.code(), "SDK.TimeoutError");
    EXPECT_EQ(fake.transport.request_count(), static_cast<size_t>(c.max_retry_count + 2));
  }
}

// The ending follows where the last failure stopped, whatever its text.
TEST_F(ApiClientTest, TimeoutMessageEndings) {
  const std::string read = " Read timeout. Please set a valid ReadTimeout.";
  const std::string connect = " Connect timeout. Please set a valid ConnectTimeout.";
  struct Case {
    HttpPhase phase;
    HttpDeadline deadline;
    std::string ending;
  };
  const Case cases[] = {
      {HttpPhase::kRead, HttpDeadline::kNone, read},
      {HttpPhase::kSend, HttpDeadline::kNone, read},
      {HttpPhase::kRead, HttpDeadline::kConnectionAge, read},
      {HttpPhase::kRead, HttpDeadline::kOverall, connect},
      {HttpPhase::kConnect, HttpDeadline::kConnect, connect},
      {HttpPhase::kResolve, HttpDeadline::kNone, connect},
      {HttpPhase::kProxy, HttpDeadline::kNone, connect},
      {HttpPhase::kTls, HttpDeadline::kOverall, connect},
      {HttpPhase::kSetup, HttpDeadline::kNone, connect},
  };
  for (const Case& c : cases) {
    HttpFailure failure;
    failure.phase = c.phase;
    failure.deadline = c.deadline;
    failure.cause = "read tcp";  // the text has no say
    EXPECT_EQ(TimeoutMessage(2, failure),
              "The request timed out 2 times(2 for retry), perhaps we should have the threshold "
              "raised a little?" +
                  c.ending)
        << static_cast<int>(c.phase) << " " << static_cast<int>(c.deadline);
  }
}

TEST_F(ApiClientTest, WithoutAutoRetryTheTransportErrorComesBackUnchanged) {
  client_.config().auto_retry = false;
  router_.PushDns(FakeTransport::Failure("dial tcp: refused"));
  ApiRequest request = ListRequest();
  DescribeDomainRecordsResponse response;
  Error err = client_.Execute(request, response);
  EXPECT_EQ(err.kind(), Error::Kind::kPlain);
  EXPECT_EQ(err.Text(), "dial tcp: refused");

  router_.PushDns(FakeTransport::Response(503, "busy"));
  ApiRequest second = ListRequest();
  EXPECT_EQ(client_.Execute(second, response).kind(), Error::Kind::kApiServer);
  EXPECT_EQ(Sent(kLocatedHost).size(), 2u);
}

TEST_F(ApiClientTest, ABodyReadFailureIsNotRetried) {
  HttpResponse cut = FakeTransport::Response(200, "{\"Req");
  cut.body_error = Error::Plain("read tcp 1->2: connection reset");
  router_.PushDns(cut);
  ApiRequest request = ListRequest();
  DescribeDomainRecordsResponse response;
  EXPECT_EQ(client_.Execute(request, response).Text(), "read tcp 1->2: connection reset");
  EXPECT_EQ(Sent(kLocatedHost).size(), 1u);
}

TEST_F(ApiClientTest, AnUnresolvableEndpointSendsNothing) {
  ApiRequest request = NewCommonRequest("Ecs", "2014-05-26", "DescribeRegions");
  Result<ApiResponse> got = client_.SendCommon(request);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code(), "SDK.CanNotResolveEndpoint");
  EXPECT_EQ(fake_.transport.request_count(), 0u);
}

TEST_F(ApiClientTest, ACompositionErrorSendsNothing) {
  ApiRequest request = ListRequest();
  request.host = "bad host";
  DescribeDomainRecordsResponse response;
  EXPECT_FALSE(client_.Execute(request, response).ok());
  EXPECT_EQ(fake_.transport.request_count(), 0u);

  fake_.random.set_failure("no entropy");
  ApiRequest other = ListRequest();
  other.host = "dns.test";
  EXPECT_NE(client_.Execute(other, response).Text().find("no entropy"), std::string::npos);
  EXPECT_EQ(fake_.transport.request_count(), 0u);
}

TEST_F(ApiClientTest, SendCommonGivesTheRawResponse) {
  router_.PushDns(FakeTransport::Response(200, "{\"any\":1}", {{"X-Acs-Request-Id", "Q"}}));
  ApiRequest request = NewCommonRequest("Alidns", "2015-01-09", "DescribeDomains");
  request.host = kLocatedHost;
  Result<ApiResponse> got = client_.SendCommon(request);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got.value().status, 200);
  EXPECT_EQ(got.value().body, "{\"any\":1}");
  EXPECT_EQ(fake_.transport.request_count(), 1u);  // explicit host: no lookup
}

TEST_F(ApiClientTest, ASignatureMismatchIsExplained) {
  ApiRequest request = ListRequest();
  request.host = kLocatedHost;
  fake_.transport.set_responder([&request](const HttpRequest&) -> FakeTransport::Answer {
    return FakeTransport::Response(
        400, R"({"Code":"SignatureDoesNotMatch","Message":"server string to sign is:)" +
                 request.string_to_sign + R"("})");
  });
  DescribeDomainRecordsResponse response;
  Error err = client_.Execute(request, response);
  ASSERT_EQ(err.kind(), Error::Kind::kApiServer);
  EXPECT_EQ(err.server().recommend, "InvalidAccessKeySecret: Please check you AccessKeySecret");
}

TEST_F(ApiClientTest, ProxyChosenPerCallWithItsOwnExclusion) {
  fake_.runtime.proxy = ApiProxyRules({.HTTPS_PROXY = "http://user:pw@proxy.test:3128",
                                       .NO_PROXY = std::string("other.test,") + kLocatedHost});
  router_.PushDns(FakeTransport::Response(200, kListBody));
  ApiRequest request = ListRequest();
  DescribeDomainRecordsResponse response;
  ASSERT_TRUE(client_.Execute(request, response).ok());
  std::vector<HttpRequest> lookups = Sent(FakeApiRuntime::kLocationHost);
  std::vector<HttpRequest> calls = Sent(kLocatedHost);
  ASSERT_EQ(lookups.size(), 1u);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(lookups[0].proxy, "http://user:pw@proxy.test:3128");
  EXPECT_EQ(calls[0].proxy, "");
  for (const HttpRequest& r : fake_.transport.requests()) {
    for (const platform::HttpHeader& h : r.headers) {
      EXPECT_NE(h.name, "Authorization");
      EXPECT_NE(h.name, "Proxy-Authorization");
    }
  }

  // Every attempt of a proxied call goes through the proxy.
  fake_.runtime.proxy =
      ApiProxyRules({.HTTPS_PROXY = "", .https_proxy = "http://lower.test:8080", .NO_PROXY = ""});
  router_.PushDns(FakeTransport::Response(500, "x"));
  router_.PushDns(FakeTransport::Response(200, kListBody));
  ApiRequest second = ListRequest();
  ASSERT_TRUE(client_.Execute(second, response).ok());
  calls = Sent(kLocatedHost);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].proxy, "http://lower.test:8080");
  EXPECT_EQ(calls[2].proxy, "http://lower.test:8080");
}

TEST_F(ApiClientTest, AProxyVariableThatIsNoUrlSendsNothing) {
  fake_.runtime.proxy = ApiProxyRules({.HTTPS_PROXY = "proxy.test:3128"});
  ApiRequest request = ListRequest();
  DescribeDomainRecordsResponse response;
  Error err = client_.Execute(request, response);
  EXPECT_NE(err.Text().find("HTTPS_PROXY"), std::string::npos) << err.Text();
  EXPECT_EQ(fake_.transport.request_count(), 0u);
  EXPECT_EQ(request.host, FakeApiRuntime::kTableHost);  // the lookup failed the same way
}

TEST(ApiClientConcurrency, CallsOnSeveralThreadsShareTheLocationCache) {
  FakeApiRuntime fake;
  fake.transport.set_responder([](const HttpRequest& r) -> FakeTransport::Answer {
    if (HostOf(r.url) == FakeApiRuntime::kLocationHost) {
      return FakeTransport::Response(200, LocationBody(kLocatedHost));
    }
    return FakeTransport::Response(200, kListBody);
  });
  constexpr int kThreads = 4;
  constexpr int kCalls = 10;
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&fake, &failures] {
      for (int i = 0; i < kCalls; ++i) {
        ApiClient client("cn-hangzhou", kKeys, fake.runtime);
        ApiRequest request = NewApiRequest(kDescribeDomainRecords);
        DescribeDomainRecordsResponse response;
        if (!client.Execute(request, response).ok() || response.TotalCount != 1) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  size_t lookups = 0;
  for (const HttpRequest& r : fake.transport.requests()) {
    if (HostOf(r.url) == FakeApiRuntime::kLocationHost) ++lookups;
  }
  // Calls that miss at the same moment may each look up; once one has
  // stored the host, the rest use it.
  EXPECT_GE(lookups, 1u);
  EXPECT_LE(lookups, static_cast<size_t>(kThreads));
  EXPECT_EQ(fake.transport.request_count(), lookups + static_cast<size_t>(kThreads) * kCalls);
}

TEST(ApiClientTrace, LinesOfEachAttemptWithTheKeyMasked) {
  FakeApiRuntime fake(true);
  Router router(fake.transport);
  router.PushDns(FakeTransport::Failure("dial tcp: refused"));
  router.PushDns(
      FakeTransport::Response(200, R"({"RequestId":"R1"})",
                              {{"Content-Type", "application/json"}, {"X-A", "1"}, {"x-a", "2"}}));
  ApiClient client("cn-hangzhou", kKeys, fake.runtime);
  ApiRequest request = NewApiRequest(kUpdateDomainRecord);
  request.host = "dns.test";
  request.SetParam("RecordId", "42");
  UpdateDomainRecordResponse response;
  ASSERT_TRUE(client.Execute(request, response).ok());

  std::vector<std::string> lines = fake.trace_out.lines();
  std::string all;
  for (const std::string& l : lines) {
    ASSERT_FALSE(l.empty());
    EXPECT_EQ(l.back(), '\n');
    all += l;
  }
  EXPECT_EQ(all.find(kKeys.id), std::string::npos);
  EXPECT_EQ(all.find(kKeys.secret), std::string::npos);
  EXPECT_NE(all.find("AccessKeyId=LTAI****&"), std::string::npos);

  auto first_of = [&lines](const std::string& prefix) {
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    }
    return -1;
  };
  const int request_line = first_of("> POST /?AccessKeyId=");
  ASSERT_GE(request_line, 0) << all;
  EXPECT_NE(lines[request_line].find(" HTTP/1.1\n"), std::string::npos);
  EXPECT_EQ(lines[request_line + 1], "> Host: dns.test\n");
  EXPECT_GE(first_of("> User-Agent: AlibabaCloud ("), 0);
  EXPECT_GE(first_of("> x-sdk-invoke-type: normal\n"), 0);
  EXPECT_GE(first_of("> Content-Type: application/x-www-form-urlencoded\n"), 0);
  // The failed first attempt: its request lines, ">" and then "<" alone.
  const int end_of_first = first_of(">\n");
  ASSERT_GT(end_of_first, request_line);
  EXPECT_EQ(lines[end_of_first + 1], "<\n");
  // The second attempt got an answer.
  const int status_line = first_of("< HTTP/1.1 200 OK\n");
  ASSERT_GT(status_line, end_of_first);
  EXPECT_EQ(lines[status_line + 1], "< Content-Type: application/json\n");
  EXPECT_EQ(lines[status_line + 2], "< X-A: 12\n");
  EXPECT_EQ(lines[status_line + 3], "<\n");
  EXPECT_EQ(lines.back(), "{\"RequestId\":\"R1\"}\n");
}

TEST(ApiClientTrace, OffWritesNothing) {
  FakeApiRuntime fake(false);
  Router router(fake.transport);
  router.PushDns(FakeTransport::Response(200, kListBody));
  ApiClient client("cn-hangzhou", kKeys, fake.runtime);
  ApiRequest request = NewApiRequest(kDescribeDomainRecords);
  DescribeDomainRecordsResponse response;
  ASSERT_TRUE(client.Execute(request, response).ok());
  EXPECT_TRUE(fake.trace_out.lines().empty());
}

}  // namespace
}  // namespace kiro::dnsapi
