/*
 * Drives ResolveEndpoint and QueryText against a fake runtime, with a scripted sender standing in
 * for the location service. A test pushes the service's answers first, resolves, then checks the
 * host, the requests recorded and the trace lines. The cases cover the order of sources: a host
 * given in the query, the cache, the location service, the compiled table and finally an error.
 * Cache, clock and trace sit in the fixture's runtime, so a later resolution in the same test sees
 * what an earlier one stored.
 */
#include "dnsapi/endpoint_resolver.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/fake_api_runtime.h"

namespace kiro::dnsapi {
namespace {

using testing::FakeApiRuntime;

// Empty members are written too: Domain has no value here and still appears, so the text always
// shows five fields in this order.
constexpr char kAlidnsQueryText[] =
    R"({"Domain":"","Product":"Alidns","RegionId":"cn-hangzhou","LocationProduct":"alidns",)"
    R"("LocationEndpointType":"openAPI"})";

// The host is spliced in without JSON escaping, so callers must pass one free of quotes and
// backslashes.
std::string LocationBody(const std::string& host) {
  return R"({"Endpoints":{"Endpoint":[{"Endpoint":")" + host +
         R"(","Id":"cn-hangzhou","Namespace":"","SerivceCode":"alidns","Type":"openAPI"}]},)"
         R"("RequestId":"X","Success":true})";
}

ApiResponse Answer(int status, std::string body) {
  ApiResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Gives a failure on the error side of the Result, unlike Answer(404, ...), which is a successful
// send that carries a bad status.
Error ServerError(int status) {
  Error::ServerFields fields;
  fields.status = status;
  fields.code = "ServiceUnavailable";
  return Error::ApiServer(fields);
}

// A sender that records the requests it is given and answers from a list.
class ScriptedSender {
 public:
  void Push(Result<ApiResponse> answer) { answers_.push_back(std::move(answer)); }

  // The returned callable keeps a pointer to this object, so the ScriptedSender must outlive every
  // query it is bound to. Answers are served in the order they were pushed, one per call.
  CommonRequestSender Bind() {
    return [this](ApiRequest& request) -> Result<ApiResponse> {
      // Recorded before the script is consulted, so a call without a scripted answer still counts
      // in `sent`.
      sent.push_back(request);
      // An empty script acts as a failed send. A forgotten Push therefore shows up as the table's
      // host or as an error with this text as its cause, not as a crash.
      if (answers_.empty()) return Error::Plain("no answer scripted");
      Result<ApiResponse> a = answers_.front();
      answers_.erase(answers_.begin());
      return a;
    };
  }

  std::vector<ApiRequest> sent;

 private:
  std::vector<Result<ApiResponse>> answers_;
};

class EndpointResolverTest : public ::testing::Test {
 protected:
  EndpointQuery AlidnsQuery() {
    EndpointQuery q;
    q.Product = "Alidns";
    q.RegionId = "cn-hangzhou";
    q.LocationProduct = "alidns";
    q.LocationEndpointType = "openAPI";
    q.sender = sender_.Bind();
    return q;
  }

  Result<std::string> Resolve(const EndpointQuery& q) { return ResolveEndpoint(q, fake_.runtime); }

  // Tracing is on, which the tests that compare trace lines depend on.
  FakeApiRuntime fake_{true};
  ScriptedSender sender_;
};

TEST(EndpointQueryText, CompactJsonOfTheFiveFieldsInOrder) {
  EndpointQuery q;
  q.Product = "Alidns";
  q.RegionId = "cn-hangzhou";
  q.LocationProduct = "alidns";
  q.LocationEndpointType = "openAPI";
  EXPECT_EQ(QueryText(q), kAlidnsQueryText);
  q.Domain = "a\"b";
  // Checks only the first member: 17 is the length of {"Domain":"a\"b", with the backslash and the
  // trailing comma counted.
  EXPECT_EQ(QueryText(q).substr(0, 17), R"({"Domain":"a\"b",)");
}

TEST_F(EndpointResolverTest, ExplicitHostWinsWithoutLookupOrCache) {
  EndpointQuery q = AlidnsQuery();
  q.Domain = "explicit.test";
  Result<std::string> host = Resolve(q);
  ASSERT_TRUE(host.ok());
  EXPECT_EQ(host.value(), "explicit.test");
  EXPECT_TRUE(sender_.sent.empty());
  EXPECT_EQ(fake_.cache.Lookup("Alidns#cn-hangzhou", 0), std::nullopt);
  // Taken after Domain was set, because the trace shows the query as it was resolved.
  const std::string text = QueryText(q);
  EXPECT_EQ(fake_.trace_out.lines(),
            (std::vector<std::string>{"resolve endpoint with " + text + "\n\n",
                                      "\texplicit.test by resolver(simple host resolver)\n\n"}));
}

TEST_F(EndpointResolverTest, FirstResolutionAsksTheLocationServiceOnce) {
  // Only one answer is scripted. A second request would raise the count of `sent` to 2 and get the
  // "no answer scripted" error.
  sender_.Push(Answer(200, LocationBody("located.test")));
  Result<std::string> first = Resolve(AlidnsQuery());
  ASSERT_TRUE(first.ok()) << first.error().Text();
  EXPECT_EQ(first.value(), "located.test");
  ASSERT_EQ(sender_.sent.size(), 1u);
  const ApiRequest& r = sender_.sent[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.scheme, "HTTPS");
  EXPECT_EQ(r.host, FakeApiRuntime::kLocationHost);
  EXPECT_EQ(r.product, "Location");
  EXPECT_EQ(r.version, "2015-06-12");
  EXPECT_EQ(r.action_name, "DescribeEndpoints");
  EXPECT_EQ(r.accept_format, "JSON");
  EXPECT_EQ(r.region_id, "");  // the client's region signs it
  EXPECT_EQ(r.query_params,
            (ParamMap{{"Id", "cn-hangzhou"}, {"ServiceCode", "alidns"}, {"Type", "openAPI"}}));
  EXPECT_EQ(r.headers.at("x-sdk-invoke-type"), "common");
  EXPECT_TRUE(r.form_params.empty());
  EXPECT_EQ(fake_.trace_out.lines().back(), "\tlocated.test by resolver(location resolver)\n\n");

  // Within the hour the cache answers; the key keeps the product's capital.
  fake_.clock.AdvanceSeconds(3600);
  // The entry is exactly 3600 seconds old here and still serves, so the limit is inclusive; 3601
  // seconds is the first age that misses.
  Result<std::string> second = Resolve(AlidnsQuery());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value(), "located.test");
  EXPECT_EQ(sender_.sent.size(), 1u);
  // The cache counts in seconds while the clock gives nanoseconds, hence the division.
  EXPECT_TRUE(fake_.cache.Lookup("Alidns#cn-hangzhou", fake_.clock.NowNanos() / 1'000'000'000));

  // One second later the entry has expired: asked again, and the new answer stored.
  fake_.clock.AdvanceSeconds(1);
  sender_.Push(Answer(200, LocationBody("moved.test")));
  Result<std::string> third = Resolve(AlidnsQuery());
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third.value(), "moved.test");
  EXPECT_EQ(sender_.sent.size(), 2u);
  fake_.clock.AdvanceSeconds(3600);
  // The hour runs from the second fetch: 7201 seconds after the first answer, the host stored at
  // 3601 is still valid.
  EXPECT_EQ(Resolve(AlidnsQuery()).value(), "moved.test");
  EXPECT_EQ(sender_.sent.size(), 2u);
}

TEST_F(EndpointResolverTest, AnExpiredEntryIsNoFallback) {
  sender_.Push(Answer(200, LocationBody("located.test")));
  ASSERT_EQ(Resolve(AlidnsQuery()).value(), "located.test");
  fake_.clock.AdvanceSeconds(3601);
  // With the entry one second too old and the service failing, the result must come from the table
  // and not from the stale "located.test".
  sender_.Push(Error::Plain("unreachable"));
  EXPECT_EQ(Resolve(AlidnsQuery()).value(), FakeApiRuntime::kTableHost);
  EXPECT_EQ(sender_.sent.size(), 2u);
}

TEST_F(EndpointResolverTest, UnusableLocationAnswersFallBackToTheTableAndAreNotCached) {
  struct Case {
    const char* name;
    Result<ApiResponse> answer;
  };
  // Two cases carry an otherwise usable host to isolate one check: "success false" is refused for
  // its flag alone, and the 404 for its status alone.
  const Case cases[] = {
      {"success false",
       Answer(200, R"({"Success":false,"Endpoints":{"Endpoint":[{"Endpoint":"x"}]}})")},
      {"empty list", Answer(200, R"({"Success":true,"Endpoints":{"Endpoint":[]}})")},
      {"no endpoints", Answer(200, R"({"Success":true})")},
      {"empty host", Answer(200, R"({"Success":true,"Endpoints":{"Endpoint":[{"Endpoint":""}]}})")},
      {"not json", Answer(200, "<html>")},
      {"wrong kind", Answer(200, R"({"Success":"yes"})")},
      {"status 404 without error", Answer(404, LocationBody("x"))},
      {"send failure", Error::ApiClient("SDK.TimeoutError", "timed out")},
      {"server error", ServerError(503)},
  };
  for (const Case& c : cases) {
    // The sender is shared by all cases, so the count has to start from zero for each.
    sender_.sent.clear();
    // One copy per round. Both must be consumed, or the leftover would answer the first round of
    // the next case.
    sender_.Push(c.answer);
    sender_.Push(c.answer);
    for (int round = 0; round < 2; ++round) {
      Result<std::string> host = Resolve(AlidnsQuery());
      ASSERT_TRUE(host.ok()) << c.name;
      EXPECT_EQ(host.value(), FakeApiRuntime::kTableHost) << c.name;
      // Round 0 expects 1 request and round 1 expects 2. Had the fallback host been cached, the
      // second round would stay at 1.
      EXPECT_EQ(sender_.sent.size(), static_cast<size_t>(round + 1)) << c.name;
    }
    EXPECT_EQ(fake_.trace_out.lines().back(),
              "\tdns.table.test by resolver(local regional resolver)\n\n");
  }
}

TEST_F(EndpointResolverTest, LowerCaseKeysAreUnderstood) {
  sender_.Push(
      Answer(200, R"({"endpoints":{"endpoint":[{"endpoint":"lower.test"}]},"success":true})"));
  EXPECT_EQ(Resolve(AlidnsQuery()).value(), "lower.test");
}

TEST_F(EndpointResolverTest, EmptyEndpointTypeAsksForOpenApi) {
  EndpointQuery q = AlidnsQuery();
  q.LocationEndpointType = "";
  sender_.Push(Answer(200, LocationBody("h.test")));
  ASSERT_TRUE(Resolve(q).ok());
  // The default is filled in on the request even though the query left the type empty; at(0)
  // throws if nothing was sent.
  EXPECT_EQ(sender_.sent.at(0).query_params.at("Type"), "openAPI");
}

TEST_F(EndpointResolverTest, NoLocationProductGoesStraightToTheTable) {
  EndpointQuery q = AlidnsQuery();
  q.LocationProduct = "";
  EXPECT_EQ(Resolve(q).value(), FakeApiRuntime::kTableHost);
  EXPECT_TRUE(sender_.sent.empty());
  q.RegionId = "CN-HANGZHOU";  // the table is looked up in lower case
  EXPECT_EQ(Resolve(q).value(), FakeApiRuntime::kTableHost);
  // The table has no regional entry for this region, so the product's global endpoint answers.
  q.RegionId = "ap-southeast-1";
  EXPECT_EQ(Resolve(q).value(), FakeApiRuntime::kTableHost);
  // Both table steps give the same host, so only the trace line tells the global step from the
  // regional one.
  EXPECT_EQ(fake_.trace_out.lines().back(),
            "\tdns.table.test by resolver(local global resolver)\n\n");
}

TEST_F(EndpointResolverTest, UnknownProductFailsWithTheQueryTextAndNoCause) {
  EndpointQuery q = AlidnsQuery();
  q.Product = "Ecs";
  // Without a location product the service is not asked, so there is no earlier error to attach as
  // the cause.
  q.LocationProduct = "";
  Result<std::string> host = Resolve(q);
  ASSERT_FALSE(host.ok());
  EXPECT_EQ(host.error().code(), "SDK.CanNotResolveEndpoint");
  EXPECT_EQ(host.error().cause(), nullptr);
  EXPECT_EQ(host.error().Text(),
            "[SDK.CanNotResolveEndpoint] Can not resolve endpoint(param = "
            R"({"Domain":"","Product":"Ecs","RegionId":"cn-hangzhou","LocationProduct":"",)"
            R"("LocationEndpointType":"openAPI"}), please check your accessKey with secret, and)"
            " read the user guide\n ");
  // A resolution that fails leaves no trace, not even the line with the query.
  EXPECT_TRUE(fake_.trace_out.lines().empty());
}

TEST_F(EndpointResolverTest, TotalFailureNamesTheLastLocationError) {
  EndpointQuery q = AlidnsQuery();
  // The location product stays "alidns", so the service is still asked; the table then has nothing
  // for "Ecs" and the whole resolution fails.
  q.Product = "Ecs";
  sender_.Push(Error::Plain("first failure"));
  Result<std::string> host = Resolve(q);
  ASSERT_FALSE(host.ok());
  ASSERT_NE(host.error().cause(), nullptr);
  EXPECT_EQ(host.error().cause()->Text(), "first failure");
  EXPECT_NE(host.error().Text().find("read the user guide\n \ncaused by:\nfirst failure"),
            std::string::npos);

  // The send succeeds but the body is cut-off JSON. The cause must now be the decoding error,
  // which shows that a new failure replaces the "first failure" of the previous call.
  sender_.Push(Answer(200, "{"));
  host = Resolve(q);
  ASSERT_FALSE(host.ok());
  ASSERT_NE(host.error().cause(), nullptr);
  EXPECT_NE(host.error().cause()->Text().find("decode location answer"), std::string::npos);
}

TEST_F(EndpointResolverTest, TraceOffWritesNothing) {
  // A separate runtime with tracing off; the fixture's own runtime has it on and is not used here.
  FakeApiRuntime quiet(false);
  EndpointQuery q = AlidnsQuery();
  q.LocationProduct = "";
  EXPECT_EQ(ResolveEndpoint(q, quiet.runtime).value(), FakeApiRuntime::kTableHost);
  EXPECT_TRUE(quiet.trace_out.lines().empty());
}

TEST_F(EndpointResolverTest, TableResolutionTraceShowsTheQueryAndTheStep) {
  EndpointQuery q = AlidnsQuery();
  // The refused location answer adds no line of its own: the trace holds just the query and the
  // step that gave the host.
  sender_.Push(Answer(200, R"({"Success":false})"));
  ASSERT_TRUE(Resolve(q).ok());
  EXPECT_EQ(
      fake_.trace_out.lines(),
      (std::vector<std::string>{std::string("resolve endpoint with ") + kAlidnsQueryText + "\n\n",
                                "\tdns.table.test by resolver(local regional resolver)\n\n"}));
}

}  // namespace
}  // namespace kiro::dnsapi
