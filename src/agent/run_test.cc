// The composition root built with fakes: the same AgentRoot and API runtime
// that main builds, with a fake clock and sleeper, a captured log and one
// recording fake transport behind every connection pool. It shows that what
// was read at start reaches every task, and that the tasks together point the
// node records at the echoed address.
#include "agent/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "agent/start_config.h"
#include "base/build_constants.h"
#include "base/mutex.h"
#include "dnsapi/api_runtime.h"
#include "testing/fake_clock.h"
#include "testing/fake_random.h"
#include "testing/fake_transport.h"
#include "testing/log_capture.h"

namespace kiro {
namespace {

using testing::FakeTransport;

constexpr char kEchoUrl[] = "http://echo.test/ip";
constexpr char kSecret[] = "root-test-secret";

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Everything the agent's tasks touch. The tasks never end, so a test parks
// them in their first pause and keeps this for the rest of the test process.
struct World {
  World() {
    // The zone: web1 points at an old address; web2 exists once created.
    transport.set_responder([this](const platform::HttpRequest& r) -> FakeTransport::Answer {
      if (r.url == kEchoUrl) return FakeTransport::Response(200, "198.51.100.7\n");
      if (Has(r.url, "location.test")) return FakeTransport::Response(404);
      if (Has(r.url, "Action=DescribeDomainRecords")) {
        std::string records = R"({"RecordId":"41","Type":"A","RR":"web1","Value":"203.0.113.7"})";
        {
          const MutexLock lock(mu);
          if (web2_created) {
            records += R"(,{"RecordId":"777","Type":"A","RR":"web2","Value":"127.0.0.1"})";
          }
        }
        return FakeTransport::Response(
            200, R"({"TotalCount":2,"DomainRecords":{"Record":[)" + records + "]}}");
      }
      if (Has(r.url, "Action=AddDomainRecord")) {
        const MutexLock lock(mu);
        web2_created = true;
        return FakeTransport::Response(200, R"({"RecordId":"777"})");
      }
      return FakeTransport::Response(200, R"({"RequestId":"R"})");
    });
    clock.set_on_sleep([this](int64_t nanos) {
      if (nanos <= 0) return;
      const MutexLock lock(mu);
      for (;;) never.Wait(mu);
    });
  }

  AgentRoot Root() {
    return AgentRoot{.settings = settings,
                     .keys = keys,
                     .config = config,
                     .program = "kiro",
                     .clock = clock,
                     .sleeper = clock,
                     .log = log,
                     .out = out,
                     .api = api.runtime(),
                     .new_transport = [this] { return testing::BorrowTransport(transport); },
                     .working_dir = Error::Plain("no folder in this test"),
                     .exe_path = Error::Plain("no executable in this test")};
  }

  // The lines logged so far, without time stamps.
  std::vector<std::string> Log() const { return log_sink.bodies(); }

  const Settings settings = [] {
    Settings s;
    s.nid = "web1,web2";
    s.urls = kEchoUrl;
    s.autoUpdate = true;
    return s;
  }();
  const AccessKeyPair keys{"LTAIrootid", kSecret};
  const StartConfig config = StartConfigFrom({.debug = "sdk",
                                              .api_endpoint = "dns.test",
                                              .location_endpoint = "location.test",
                                              .HTTP_PROXY = "http://proxy.test:3128"});
  testing::FakeClock clock;
  testing::FakeRandom random;
  testing::LogCapture log_sink;
  testing::LogCapture out;
  testing::LogCapture trace;
  Logger log{clock, log_sink};
  FakeTransport transport;
  const dnsapi::OwnedApiRuntime api{config.api, clock, random,
                                    [this] { return testing::BorrowTransport(transport); }, trace};
  Mutex mu;
  CondVar never;  // a parked task waits on it for ever
  bool web2_created GUARDED_BY(mu) = false;
};

TEST(RunAgent, TasksStartFromTheRootAndPointTheRecordsAtTheEchoedAddress) {
  World* world = new World;  // kept: the tasks use it until the process ends
  std::thread([world] { RunAgent(world->Root()); }).detach();

  const std::string web1 = std::string("web1.") + build::kDomain + " 203.0.113.7-->198.51.100.7";
  const std::string web2 = std::string("web2.") + build::kDomain + " 127.0.0.1-->198.51.100.7";
  const auto both_updated = [&] {
    const std::vector<std::string> log = world->Log();
    return std::find(log.begin(), log.end(), web1) != log.end() &&
           std::find(log.begin(), log.end(), web2) != log.end();
  };
  for (int i = 0; i < 3000 && !both_updated(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(both_updated()) << ::testing::PrintToString(world->Log());

  const std::vector<std::string> log = world->Log();
  EXPECT_NE(std::find(log.begin(), log.end(), "auto update not started: no folder in this test"),
            log.end());

  bool probed = false;
  bool updated_web1 = false;
  for (const platform::HttpRequest& r : world->transport.requests()) {
    EXPECT_FALSE(Has(r.url, kSecret)) << r.url;
    if (r.url == kEchoUrl) {
      probed = true;
      EXPECT_EQ(r.proxy, "http://proxy.test:3128");
    } else if (!Has(r.url, "location.test")) {
      EXPECT_TRUE(r.url.starts_with("https://dns.test/?")) << r.url;
      EXPECT_TRUE(Has(r.url, "AccessKeyId=LTAIrootid")) << r.url;
      if (Has(r.url, "Action=UpdateDomainRecord") && Has(r.url, "RecordId=41")) {
        updated_web1 = true;
        EXPECT_TRUE(Has(r.url, "Value=198.51.100.7")) << r.url;
      }
    }
  }
  EXPECT_TRUE(probed);
  EXPECT_TRUE(updated_web1);
  const std::vector<std::string> trace = world->trace.lines();
  EXPECT_FALSE(trace.empty()) << "DEBUG=sdk switches the trace on";
  for (const std::string& line : trace) EXPECT_FALSE(Has(line, kSecret)) << line;
}

}  // namespace
}  // namespace kiro
