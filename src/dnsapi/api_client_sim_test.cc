// The exchange end to end: real libcurl against the local provider simulator
// (HTTPS with its test CA, signatures checked), and a real proxy.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "dnsapi/api_client.h"
#include "dnsapi/dns_responses.h"
#include "dnsapi/endpoint_resolver.h"
#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/system.h"
#include "testing/fake_api_runtime.h"
#include "testing/sim_server.h"
#include "testing/sim_suite.h"
#include "testing/test_program.h"

namespace kiro::dnsapi {
namespace {

using testing::SimFault;
using testing::SimFaultKind;
using testing::SimServer;

const AccessKeyPair kSimKeys{testing::kSimAccessKeyId, testing::kSimAccessKeySecret};

int64_t RealNowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The fake runtime with the real transport and random source, the clock set
// to the real time, the location service at "localhost:<port>" and the
// compiled table naming "127.0.0.1:<port>", so the host a request went to
// tells which step resolved it.
class SimRuntime {
 public:
  explicit SimRuntime(const SimServer& sim, bool trace_on = false)
      : fake(trace_on), table(CompiledEndpointTableText(TableHost(sim))) {
    fake.clock.Advance(RealNowNanos() - fake.clock.NowNanos());
    fake.runtime.random = &platform::RandomSource::System();
    fake.runtime.new_transport = [this, ca_file = sim.ca_file()] {
      ++pools;
      return platform::HttpTransport::Create({.ca_file = ca_file});
    };
    fake.runtime.endpoint_table = &table;
    fake.runtime.location_host = sim.api_host();
  }

  static std::string TableHost(const SimServer& sim) {
    return "127.0.0.1:" + std::to_string(sim.api_port());
  }

  testing::FakeApiRuntime fake;
  EndpointTable table;
  int pools = 0;
};

class ApiClientSimTest : public testing::SimSuite<ApiClientSimTest> {
 protected:
  void SetUp() override {
    SimSuite::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(sim_->SeedZone(testing::kSimZone, {{"web1", "A", "203.0.113.7", "42", 600}}).ok());
    runtime_.emplace(*sim_);
  }

  static ApiRequest ListRequest() {
    ApiRequest r = NewApiRequest(kDescribeDomainRecords);
    r.SetParam("DomainName", testing::kSimZone);
    r.SetParam("PageSize", 100);
    return r;
  }

  // One DescribeDomainRecords on a fresh client, as the agent makes it.
  Error List(DescribeDomainRecordsResponse* response = nullptr,
             const std::function<void(ApiClientConfig&)>& configure = {}) {
    ApiClient client("cn-hangzhou", kSimKeys, runtime_->fake.runtime);
    if (configure) configure(client.config());
    ApiRequest request = ListRequest();
    DescribeDomainRecordsResponse local;
    return client.Execute(request, response != nullptr ? *response : local);
  }

  static std::vector<testing::SimApiRequest> Seen(std::string_view action) {
    Result<std::vector<testing::SimApiRequest>> seen = sim_->ApiRequests(action);
    EXPECT_TRUE(seen.ok()) << seen.error().Text();
    return seen.ok() ? seen.value() : std::vector<testing::SimApiRequest>{};
  }

  static std::string HostHeader(const testing::SimApiRequest& r) {
    for (const platform::HttpHeader& h : r.headers) {
      if (EqualsIgnoreAsciiCase(h.name, "Host")) return h.value;
    }
    return "";
  }

  static void AddFault(SimFault fault) { ASSERT_TRUE(sim_->AddFaults({std::move(fault)}).ok()); }

  std::optional<SimRuntime> runtime_;
};

TEST_F(ApiClientSimTest, FirstCallLooksUpTheEndpointAndTheSecondDoesNot) {
  DescribeDomainRecordsResponse response;
  Error err = List(&response);
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_EQ(response.TotalCount, 1);
  ASSERT_EQ(response.DomainRecords.Record.size(), 1u);
  EXPECT_EQ(response.DomainRecords.Record[0].RecordId, "42");
  EXPECT_EQ(response.DomainRecords.Record[0].Value, "203.0.113.7");
  EXPECT_EQ(runtime_->pools, 1);

  std::vector<testing::SimApiRequest> lookups = Seen(kDescribeEndpoints);
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].method, "GET");
  EXPECT_EQ(lookups[0].params["Id"], "cn-hangzhou");
  EXPECT_EQ(lookups[0].params["ServiceCode"], "alidns");
  EXPECT_EQ(lookups[0].params["Type"], "openAPI");
  EXPECT_EQ(lookups[0].status, 200);

  ASSERT_TRUE(List().ok());
  EXPECT_EQ(Seen(kDescribeEndpoints).size(), 1u);
  std::vector<testing::SimApiRequest> calls = Seen(kDescribeDomainRecords);
  ASSERT_EQ(calls.size(), 2u);
  for (const testing::SimApiRequest& c : calls) {
    EXPECT_EQ(c.method, "POST");
    EXPECT_EQ(HostHeader(c), sim_->api_host());  // the located host, not the table's
    EXPECT_EQ(c.status, 200);
  }
}

TEST_F(ApiClientSimTest, CachedHostServesForAnHourAndNotASecondLonger) {
  ASSERT_TRUE(sim_->SetTimestampCheck(false).ok());
  ASSERT_TRUE(List().ok());
  runtime_->fake.clock.AdvanceSeconds(3600);
  ASSERT_TRUE(List().ok());
  EXPECT_EQ(Seen(kDescribeEndpoints).size(), 1u);
  runtime_->fake.clock.AdvanceSeconds(1);
  ASSERT_TRUE(List().ok());
  EXPECT_EQ(Seen(kDescribeEndpoints).size(), 2u);
}

TEST_F(ApiClientSimTest, UnusableLocationAnswersFallBackToTheTableAndAreAskedAgain) {
  struct Case {
    const char* name;
    SimFault fault;
    int max_retry_count;
  };
  SimFault success_false;
  success_false.kind = SimFaultKind::kLocationSuccessFalse;
  SimFault empty;
  empty.kind = SimFaultKind::kLocationEmpty;
  SimFault unavailable;
  unavailable.status = 503;
  unavailable.count = 4;  // every attempt of the lookup
  SimFault hang;
  hang.kind = SimFaultKind::kHang;
  const Case cases[] = {{"Success false", success_false, 3},
                        {"empty list", empty, 3},
                        {"503 on every attempt", unavailable, 3},
                        {"hang", hang, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(sim_->Reset().ok());
    runtime_.emplace(*sim_);
    SimFault fault = c.fault;
    fault.match = kDescribeEndpoints;
    AddFault(fault);
    Error err = List(nullptr, [&c](ApiClientConfig& config) {
      config.timeout_ms = 1'000;  // a hanging lookup gives up quickly
      config.max_retry_count = c.max_retry_count;
    });
    ASSERT_TRUE(err.ok()) << err.Text();
    std::vector<testing::SimApiRequest> calls = Seen(kDescribeDomainRecords);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(HostHeader(calls[0]), SimRuntime::TableHost(*sim_));
    const size_t lookups = Seen(kDescribeEndpoints).size();

    // Nothing was cached: the next call asks again, and now gets an answer.
    ASSERT_TRUE(List().ok());
    EXPECT_EQ(Seen(kDescribeEndpoints).size(), lookups + 1);
    EXPECT_EQ(HostHeader(Seen(kDescribeDomainRecords).back()), sim_->api_host());
  }
}

TEST_F(ApiClientSimTest, ServerErrorsThreeTimesThenSuccess) {
  SimFault busy;
  busy.match = kDescribeDomainRecords;
  busy.status = 503;
  busy.count = 3;
  AddFault(busy);
  DescribeDomainRecordsResponse response;
  Error err = List(&response);
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_EQ(response.DomainRecords.Record.size(), 1u);

  std::vector<testing::SimApiRequest> calls = Seen(kDescribeDomainRecords);
  ASSERT_EQ(calls.size(), 4u);
  std::set<std::string> nonces;
  for (const testing::SimApiRequest& c : calls) {
    nonces.insert(c.params.at("SignatureNonce"));
    EXPECT_EQ(HostHeader(c), sim_->api_host());
  }
  EXPECT_EQ(nonces.size(), 4u);
  EXPECT_EQ(calls.back().status, 200);
  EXPECT_EQ(Seen(kDescribeEndpoints).size(), 1u);
}

TEST_F(ApiClientSimTest, ServerErrorOnEveryAttemptEndsWithTheFourth) {
  SimFault busy;
  busy.match = kDescribeDomainRecords;
  busy.status = 503;
  busy.count = 3;
  SimFault last = busy;
  last.count = 1;
  last.code = "Throttling";
  last.message = "the fourth";
  ASSERT_TRUE(sim_->AddFaults({busy, last}).ok());
  Error err = List();
  ASSERT_EQ(err.kind(), Error::Kind::kApiServer) << err.Text();
  EXPECT_EQ(err.server().status, 503);
  EXPECT_EQ(err.server().code, "Throttling");
  EXPECT_EQ(err.server().message, "the fourth");
  EXPECT_EQ(Seen(kDescribeDomainRecords).size(), 4u);
}

TEST_F(ApiClientSimTest, ClientErrorIsAnsweredOnce) {
  SimFault bad;
  bad.match = kDescribeDomainRecords;
  bad.status = 400;
  bad.code = "InvalidParameter";
  bad.message = "bad";
  AddFault(bad);
  Error err = List();
  ASSERT_EQ(err.kind(), Error::Kind::kApiServer) << err.Text();
  EXPECT_EQ(err.server().code, "InvalidParameter");
  EXPECT_EQ(Seen(kDescribeDomainRecords).size(), 1u);
}

TEST_F(ApiClientSimTest, WrongSecretIsRefusedAndExplained) {
  ApiClient client("cn-hangzhou", {testing::kSimAccessKeyId, "wrong"}, runtime_->fake.runtime);
  ApiRequest request = ListRequest();
  request.host = sim_->api_host();
  DescribeDomainRecordsResponse response;
  Error err = client.Execute(request, response);
  ASSERT_EQ(err.kind(), Error::Kind::kApiServer) << err.Text();
  EXPECT_EQ(err.server().code, "SignatureDoesNotMatch");
  EXPECT_EQ(err.server().recommend, "InvalidAccessKeySecret: Please check you AccessKeySecret");
}

TEST_F(ApiClientSimTest, RefusedConnectionGivesTheTimeoutText) {
  // Nothing listens on port 1 of the loopback address.
  EndpointTable closed(CompiledEndpointTableText("127.0.0.1:1"));
  runtime_->fake.runtime.endpoint_table = &closed;
  runtime_->fake.runtime.location_host = "127.0.0.1:1";
  Error err = List();
  const std::string want =
      "[SDK.TimeoutError] The request timed out 4 times(4 for retry), perhaps we should have the "
      "threshold raised a little? Connect timeout. Please set a valid ConnectTimeout.\ncaused by:\n"
      "dial tcp 127.0.0.1:1: ";
  EXPECT_EQ(err.Text().substr(0, want.size()), want) << err.Text();
  // Four lookup attempts, then four attempts of the call itself.
  EXPECT_EQ(runtime_->pools, 1);
}

TEST_F(ApiClientSimTest, ConnectionOlderThanTheReadTimeoutFailsMidAnswer) {
  SimFault slow;
  slow.match = kDescribeDomainRecords;
  slow.kind = SimFaultKind::kDelay;
  slow.delay_seconds = 4;
  AddFault(slow);
  const auto start = std::chrono::steady_clock::now();
  Error err = List(nullptr, [](ApiClientConfig& config) {
    config.read_timeout_ms = 1'500;
    config.timeout_ms = 0;
    config.max_retry_count = 0;
  });
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(err.code(), "SDK.TimeoutError") << err.Text();
  EXPECT_NE(
      err.Text().find(" Read timeout. Please set a valid ReadTimeout.\ncaused by:\nread tcp "),
      std::string::npos)
      << err.Text();
  EXPECT_LT(elapsed, std::chrono::milliseconds(3'900));
}

TEST_F(ApiClientSimTest, TraceOfARealExchange) {
  SimRuntime traced(*sim_, true);
  ApiClient client("cn-hangzhou", kSimKeys, traced.fake.runtime);
  ApiRequest request = ListRequest();
  DescribeDomainRecordsResponse response;
  ASSERT_TRUE(client.Execute(request, response).ok());
  std::string all;
  for (const std::string& l : traced.fake.trace_out.lines()) all += l;
  EXPECT_NE(all.find("resolve endpoint with {\"Domain\":\"\",\"Product\":\"Alidns\""),
            std::string::npos);
  EXPECT_NE(all.find("\t" + sim_->api_host() + " by resolver(location resolver)\n\n"),
            std::string::npos);
  EXPECT_NE(all.find("> GET /?AccessKeyId=test****&Action=DescribeEndpoints&"), std::string::npos);
  EXPECT_NE(all.find("> POST /?AccessKeyId=test****&Action=DescribeDomainRecords&"),
            std::string::npos);
  EXPECT_NE(all.find("< HTTP/1.1 200 OK\n"), std::string::npos);
  EXPECT_EQ(all.find(testing::kSimAccessKeySecret), std::string::npos);
  EXPECT_EQ(all.find("AccessKeyId=testid"), std::string::npos);
}

// A local tinyproxy that asks for Basic credentials, as a child process.
// Its port is picked from a range and retried when taken.
class Tinyproxy {
 public:
  static Result<std::unique_ptr<Tinyproxy>> Start(const std::string& dir) {
    Result<std::string> program = testing::FindTestProgram("tinyproxy");
    if (!program.ok()) return program.error();
    const int base = 20'000 + static_cast<int>((RealNowNanos() / 1'000) % 10'000);
    for (int port = base; port < base + 10; ++port) {
      auto proxy = std::unique_ptr<Tinyproxy>(new Tinyproxy(dir, port));
      std::ofstream(proxy->conf_) << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\n"
                                  << "BasicAuth kiro s3cret\nAllow 127.0.0.1\nLogLevel Info\n"
                                  << "LogFile \"" << proxy->log_ << "\"\nMaxClients 20\n";
      Result<std::unique_ptr<platform::ChildProcess>> child =
          platform::ChildProcess::Start({program.value(), "-d", "-c", proxy->conf_});
      if (!child.ok()) return child.error();
      proxy->child_ = std::move(child).value();
      for (int i = 0; i < 100 && proxy->child_->Running(); ++i) {
        if (proxy->Log().find("Starting main loop") != std::string::npos) return proxy;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    return Error::Plain("tinyproxy did not start");
  }

  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;
  ~Tinyproxy() {
    if (child_) child_->Stop(2'000);
  }

  int port() const { return port_; }

  std::string Log() const {
    std::ifstream in(log_);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  Tinyproxy(const std::string& dir, int port)
      : port_(port),
        conf_(dir + "/tinyproxy-" + std::to_string(port) + ".conf"),
        log_(dir + "/tinyproxy-" + std::to_string(port) + ".log") {}

  int port_;
  std::string conf_;
  std::string log_;
  std::unique_ptr<platform::ChildProcess> child_;
};

TEST_F(ApiClientSimTest, ProxyCarriesTheCallsUnlessExcluded) {
  if (!testing::FindTestProgram("tinyproxy").ok()) GTEST_SKIP() << "tinyproxy is not on PATH";
  Result<std::unique_ptr<Tinyproxy>> started = Tinyproxy::Start(sim_->state_dir());
  ASSERT_TRUE(started.ok()) << started.error().Text();
  const Tinyproxy& proxy = *started.value();
  const std::string proxy_at = "127.0.0.1:" + std::to_string(proxy.port());
  // The location service names the table's host for the DNS API, so the two
  // requests of a call go to different hosts.
  ASSERT_TRUE(sim_->SetLocationEndpoint(SimRuntime::TableHost(*sim_)).ok());
  const std::string proxy_url = "http://kiro:s3cret@" + proxy_at;
  runtime_->fake.runtime.proxy = ApiProxyRules({.HTTPS_PROXY = proxy_url, .NO_PROXY = "127.0.0.1"});
  Error err = List();
  ASSERT_TRUE(err.ok()) << err.Text();
  std::string log = proxy.Log();
  EXPECT_NE(log.find("CONNECT " + sim_->api_host()), std::string::npos) << log;
  EXPECT_EQ(log.find("CONNECT " + SimRuntime::TableHost(*sim_)), std::string::npos) << log;
  std::vector<testing::SimApiRequest> seen = Seen("");
  EXPECT_EQ(seen.size(), 2u);
  for (const testing::SimApiRequest& r : seen) {
    for (const platform::HttpHeader& h : r.headers) {
      EXPECT_FALSE(EqualsIgnoreAsciiCase(h.name, "Authorization"));
      EXPECT_FALSE(EqualsIgnoreAsciiCase(h.name, "Proxy-Authorization"));
    }
  }

  // Without the exclusion the DNS call goes through the proxy too.
  runtime_->fake.runtime.proxy = ApiProxyRules({.HTTPS_PROXY = proxy_url, .NO_PROXY = ""});
  ASSERT_TRUE(List().ok());
  EXPECT_NE(proxy.Log().find("CONNECT " + SimRuntime::TableHost(*sim_)), std::string::npos);

  // Wrong credentials: the proxy refuses every attempt (a fresh runtime, so
  // the lookup is made again and refused too).
  runtime_.emplace(*sim_);
  runtime_->fake.runtime.proxy = ApiProxyRules({.HTTPS_PROXY = "http://kiro:wrong@" + proxy_at});
  err = List(nullptr, [](ApiClientConfig& config) { config.max_retry_count = 0; });
  EXPECT_EQ(err.code(), "SDK.TimeoutError") << err.Text();
  EXPECT_NE(err.Text().find("proxyconnect tcp " + proxy_at), std::string::npos) << err.Text();
  EXPECT_EQ(err.Text().find("wrong"), std::string::npos);
}

}  // namespace
}  // namespace kiro::dnsapi
