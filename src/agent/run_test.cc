// The composition root built with fakes: the same AgentRoot and API runtime
// that main builds, with a fake clock and sleeper, a captured log and one
// recording fake transport behind every connection pool. It shows that what
// was read at start reaches every task, and that the tasks together point the
// node records at the echoed address.
#include "agent/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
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

  AgentRoot Root() { return Root(settings); }
  AgentRoot Root(const Settings& given) {
    return AgentRoot{.settings = given,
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

// The interfaces the system reports, and its notices of their changes, as
// a test sets them.
struct FakeSystem {
  static platform::InterfaceAddress Addr(const char* text, bool deprecated = false) {
    platform::InterfaceAddress a;
    std::array<uint8_t, 16> bytes{};
    if (std::string(text).find(':') == std::string::npos) {
      bytes[10] = bytes[11] = 0xFF;
      EXPECT_EQ(
          std::sscanf(text, "%hhu.%hhu.%hhu.%hhu", &bytes[12], &bytes[13], &bytes[14], &bytes[15]),
          4);
    } else {
      // "2001:db8:<n>::1" only.
      unsigned n = 0;
      EXPECT_EQ(std::sscanf(text, "2001:db8:%x::1", &n), 1);
      bytes = {0x20, 0x01, 0x0d, 0xb8, uint8_t(n >> 8), uint8_t(n), 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    }
    a.bytes = bytes;
    a.deprecated = deprecated;
    return a;
  }

  void Set(std::vector<platform::InterfaceAddress> addresses) EXCLUDES(mu) {
    const MutexLock lock(mu);
    eth0.addresses = std::move(addresses);
  }
  // Tells the agent of a change, as the system would.
  void Notify() EXCLUDES(mu) {
    std::function<void()> changed;
    {
      const MutexLock lock(mu);
      changed = notice;
    }
    ASSERT_TRUE(changed) << "no watch was started";
    changed();
  }

  address::ReadInterfaces Reader() {
    return [this]() -> Result<std::vector<platform::NetInterface>> {
      const MutexLock lock(mu);
      return std::vector<platform::NetInterface>{eth0};
    };
  }
  auto Watcher(const std::optional<std::string>& refusal = std::nullopt) {
    return [this, refusal](
               std::function<void()> changed) -> Result<std::unique_ptr<platform::AddressWatch>> {
      if (refusal) return Error::Plain(*refusal);
      const MutexLock lock(mu);
      notice = std::move(changed);
      return std::unique_ptr<platform::AddressWatch>();
    };
  }

  Mutex mu;
  platform::NetInterface eth0 GUARDED_BY(mu) = {"eth0", "", true, true, {}};
  std::function<void()> notice GUARDED_BY(mu);
};

// -iface and -iface6 together: both records follow the interface, and a
// change moves the AAAA record at the system's notice, long before the
// hour's pause would end.
TEST(RunAgent, InterfacesGiveTheAddressesAndANoticeEndsThePause) {
  auto* world = new World;  // kept: the tasks use it until the process ends
  auto* system = new FakeSystem;
  world->transport.set_responder([](const platform::HttpRequest& r) -> FakeTransport::Answer {
    if (Has(r.url, "location.test")) return FakeTransport::Response(404);
    if (Has(r.url, "Action=DescribeDomainRecords")) {
      return FakeTransport::Response(
          200, R"({"TotalCount":2,"DomainRecords":{"Record":[)"
               R"({"RecordId":"41","Type":"A","RR":"web1","Value":"203.0.113.7"},)"
               R"({"RecordId":"42","Type":"AAAA","RR":"web1","Value":"2001:db8:1::1"}]}})");
    }
    return FakeTransport::Response(200, R"({"RequestId":"R"})");
  });
  system->Set({FakeSystem::Addr("198.51.100.7"), FakeSystem::Addr("2001:db8:1::1")});
  Settings settings;
  settings.nid = "web1";
  settings.iface = "eth0";
  settings.iface6 = "eth0";
  settings.delay_secs = 3600;
  auto* held = new Settings(settings);
  AgentRoot root = world->Root(*held);
  root.read_interfaces = system->Reader();
  root.watch_addresses = system->Watcher();
  std::thread([root] { RunAgent(root); }).detach();

  const std::string domain = build::kDomain;
  const auto logged = [&](const std::string& line) {
    for (int i = 0; i < 3000; ++i) {
      const std::vector<std::string> log = world->Log();
      if (std::find(log.begin(), log.end(), line) != log.end()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  ASSERT_TRUE(logged("web1." + domain + " 203.0.113.7-->198.51.100.7"))
      << ::testing::PrintToString(world->Log());
  EXPECT_TRUE(logged("iface:eth0 198.51.100.7"));
  EXPECT_TRUE(logged("iface:eth0 2001:db8:1::1"));

  system->Set({FakeSystem::Addr("198.51.100.7"), FakeSystem::Addr("2001:db8:1::1", true),
               FakeSystem::Addr("2001:db8:2::1")});
  system->Notify();
  EXPECT_TRUE(logged("iface:eth0 2001:db8:2::1")) << ::testing::PrintToString(world->Log());
  EXPECT_TRUE(logged("web1." + domain + " 2001:db8:1::1-->2001:db8:2::1"))
      << ::testing::PrintToString(world->Log());
  for (const platform::HttpRequest& r : world->transport.requests()) {
    EXPECT_TRUE(Has(r.url, "dns.test") || Has(r.url, "location.test")) << "no echo: " << r.url;
  }
}

TEST(RunAgent, AnInterfaceWithoutNoticesIsReadEveryPause) {
  auto* world = new World;
  auto* system = new FakeSystem;
  system->Set({FakeSystem::Addr("198.51.100.7")});
  auto* settings = new Settings;
  settings->nid = "web1";
  settings->iface = "eth0";
  settings->delay_secs = 3600;
  AgentRoot root = world->Root(*settings);
  root.read_interfaces = system->Reader();
  root.watch_addresses = system->Watcher("NotifyUnicastIpAddressChange: not supported");
  std::thread([root] { RunAgent(root); }).detach();
  const std::string line =
      "iface: no notice of address changes here (NotifyUnicastIpAddressChange: not supported); "
      "the interface is read every -s seconds";
  bool seen = false;
  for (int i = 0; i < 3000 && !seen; ++i) {
    const std::vector<std::string> log = world->Log();
    // The update's line too: the agent is idle when the test process ends.
    seen = std::find(log.begin(), log.end(), line) != log.end() &&
           std::find(log.begin(), log.end(), "iface:eth0 198.51.100.7") != log.end() &&
           std::any_of(log.begin(), log.end(),
                       [](const std::string& l) { return l.ends_with("-->198.51.100.7"); });
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(seen) << ::testing::PrintToString(world->Log());
}

}  // namespace
}  // namespace kiro
