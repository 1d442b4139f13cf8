// The exchange with the runtime's guards: throttling never retried at once,
// the clock correction measured from Date headers and a request refused as
// expired sent once more, and the pacer before every attempt.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "base/mutex.h"
#include "dnsapi/api_client.h"
#include "dnsapi/dns_responses.h"
#include "testing/fake_api_runtime.h"

namespace kiro::dnsapi {
namespace {

using platform::HttpRequest;
using testing::FakeApiRuntime;
using testing::FakeTransport;

const AccessKeyPair kKeys{"LTAIexampleid", "not-a-real-secret"};
constexpr char kOk[] = R"({"RequestId":"R1","TotalCount":0,"DomainRecords":{"Record":[]}})";

std::string ErrorBody(const std::string& code) {
  return R"({"RequestId":"R2","Code":")" + code + R"(","Message":"refused"})";
}

std::string QueryParam(const std::string& url, const std::string& name) {
  const size_t at = url.find(name + "=");
  if (at == std::string::npos) return "";
  const size_t start = at + name.size() + 1;
  return url.substr(start, url.find('&', start) - start);
}

// The fake clock starts at 2020-09-13T12:26:40Z. The DNS answers come from a script; the location
// service answers 404, so the compiled table's host serves.
class GuardsTest : public ::testing::Test {
 protected:
  GuardsTest() {
    fake_.runtime.clock_skew = &skew_;
    fake_.transport.set_responder([this](const HttpRequest& r) -> FakeTransport::Answer {
      if (r.url.find(FakeApiRuntime::kLocationHost) != std::string::npos) {
        return FakeTransport::Response(404);
      }
      const MutexLock lock(mu_);
      dns_.push_back(r);
      if (script_.empty()) return FakeTransport::Failure("no DNS answer scripted");
      FakeTransport::Answer a = std::move(script_.front());
      script_.pop_front();
      return a;
    });
  }

  void Push(int status, const std::string& body, const std::string& date = "") {
    std::vector<platform::HttpHeader> headers;
    if (!date.empty()) headers.push_back({"Date", date});
    const MutexLock lock(mu_);
    script_.push_back(FakeTransport::Response(status, body, headers));
  }

  Error List() {
    ApiClient client("cn-hangzhou", kKeys, fake_.runtime);
    ApiRequest request = NewApiRequest(kDescribeDomainRecords);
    request.SetParam("DomainName", "example.com");
    DescribeDomainRecordsResponse response;
    return client.Execute(request, response);
  }

  std::vector<HttpRequest> TakeDns() {
    const MutexLock lock(mu_);
    std::vector<HttpRequest> out = std::move(dns_);
    dns_.clear();
    return out;
  }

  FakeApiRuntime fake_;
  testing::LogCapture log_out_;
  Logger log_{fake_.clock, log_out_};
  ClockSkew skew_{log_};
  Mutex mu_;
  std::deque<FakeTransport::Answer> script_ GUARDED_BY(mu_);
  std::vector<HttpRequest> dns_ GUARDED_BY(mu_);
};

TEST_F(GuardsTest, ThrottlingIsNeverRetriedAtOnceWhateverItsStatus) {
  struct Case {
    int status;
    const char* code;
    size_t attempts;
  };
  const Case cases[] = {
      {400, "Throttling.User", 1}, {503, "Throttling", 1},         {500, "Throttling.User", 1},
      {503, "Throttling.Api", 1},  {503, "ServiceUnavailable", 4}, {503, "ThrottlingX", 4},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < 4; ++i) Push(c.status, ErrorBody(c.code));
    const Error err = List();
    EXPECT_EQ(err.server().code, c.code);
    EXPECT_EQ(IsThrottled(err), std::string(c.code).starts_with("Throttling.") ||
                                    std::string(c.code) == "Throttling");
    EXPECT_EQ(TakeDns().size(), c.attempts) << c.status << " " << c.code;
    const MutexLock lock(mu_);
    script_.clear();
  }
}

TEST_F(GuardsTest, ExpiredRequestIsStampedWithTheServiceTimeAndSentOnceMore) {
  // The service's clock is two hours ahead of the local one.
  const std::string service_date = "Sun, 13 Sep 2020 14:26:40 GMT";
  Push(400, ErrorBody("InvalidTimeStamp.Expired"), service_date);
  Push(200, kOk, service_date);
  ASSERT_TRUE(List().ok());
  std::vector<HttpRequest> sent = TakeDns();
  ASSERT_EQ(sent.size(), 2U);
  EXPECT_EQ(QueryParam(sent[0].url, "Timestamp"), "2020-09-13T12%3A26%3A40Z");
  EXPECT_EQ(QueryParam(sent[1].url, "Timestamp"), "2020-09-13T14%3A26%3A40Z");
  EXPECT_NE(QueryParam(sent[0].url, "SignatureNonce"), QueryParam(sent[1].url, "SignatureNonce"));
  EXPECT_EQ(log_out_.bodies(),
            (std::vector<std::string>{"Clock: the local clock is 7200 s behind the DNS service's; "
                                      "API requests carry the service's time until it is right "
                                      "again"}));

  // Later calls carry the corrected time from the start.
  Push(200, kOk, service_date);
  ASSERT_TRUE(List().ok());
  sent = TakeDns();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(QueryParam(sent[0].url, "Timestamp"), "2020-09-13T14%3A26%3A40Z");

  // Refused as expired again without a new measure: not sent again.
  Push(400, ErrorBody("InvalidTimeStamp.Expired"), service_date);
  EXPECT_EQ(List().server().code, "InvalidTimeStamp.Expired");
  EXPECT_EQ(TakeDns().size(), 1U);
  // Refused without a Date header: nothing to correct by, not sent again.
  skew_.Observe("Sun, 13 Sep 2020 12:26:40 GMT", fake_.clock.NowNanos(), /*stamp_refused=*/true);
  Push(400, ErrorBody("InvalidTimeStamp.Expired"));
  EXPECT_EQ(List().server().code, "InvalidTimeStamp.Expired");
  EXPECT_EQ(TakeDns().size(), 1U);
  EXPECT_EQ(log_out_.bodies().size(), 2U);
}

// A proxy or a node of the service answering with a wrong Date every other
// response moves no time stamp, so no request is refused for it; responses
// that agree move the stamps of the calls after them.
TEST_F(GuardsTest, AnOddDateHeaderMovesNoTimeStampAndAgreeingOnesDo) {
  const std::string right = "Sun, 13 Sep 2020 12:26:40 GMT";
  const std::string three_hours_on = "Sun, 13 Sep 2020 15:26:40 GMT";
  const std::string local_stamp = "2020-09-13T12%3A26%3A40Z";
  for (int i = 0; i < 6; ++i) {
    Push(200, kOk, i % 2 == 0 ? three_hours_on : right);
    ASSERT_TRUE(List().ok());
  }
  std::vector<HttpRequest> sent = TakeDns();
  ASSERT_EQ(sent.size(), 6U);
  for (const HttpRequest& r : sent) EXPECT_EQ(QueryParam(r.url, "Timestamp"), local_stamp);
  EXPECT_EQ(log_out_.bodies(),
            (std::vector<std::string>{
                "Clock: one response's Date puts the local clock 10800 s behind the DNS "
                "service's; not applied until responses agree or a time stamp is refused"}));

  for (int i = 0; i <= kSkewConfirmingResponses; ++i) {
    Push(200, kOk, three_hours_on);
    ASSERT_TRUE(List().ok());
  }
  sent = TakeDns();
  ASSERT_EQ(sent.size(), static_cast<size_t>(kSkewConfirmingResponses) + 1);
  for (int i = 0; i < kSkewConfirmingResponses; ++i) {
    EXPECT_EQ(QueryParam(sent[i].url, "Timestamp"), local_stamp) << i;
  }
  EXPECT_EQ(QueryParam(sent.back().url, "Timestamp"), "2020-09-13T15%3A26%3A40Z");
  EXPECT_EQ(log_out_.bodies().back(),
            "Clock: the local clock is 10800 s behind the DNS service's; API requests carry the "
            "service's time until it is right again");
}

TEST_F(GuardsTest, EveryAttemptAfterAFailureWaitsForThePacer) {
  CallPacer pacer(fake_.clock, fake_.clock);
  fake_.runtime.pacer = &pacer;
  for (int i = 0; i < 24; ++i) Push(503, ErrorBody("ServiceUnavailable"));
  const int64_t start = fake_.clock.NowNanos();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(List().server().code, "ServiceUnavailable");
  EXPECT_EQ(TakeDns().size(), 24U);
  // The first request went out before anything had failed; after it, every
  // request beyond the burst, location requests included, waited.
  const auto total = static_cast<int64_t>(fake_.transport.request_count());
  EXPECT_GT(total, kPacerBurst + 1);
  EXPECT_EQ(fake_.clock.NowNanos() - start,
            (total - 1 - kPacerBurst) * kPacerIntervalSeconds * platform::kNanosPerSecond);
}

}  // namespace
}  // namespace kiro::dnsapi
