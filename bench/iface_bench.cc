// The change-to-update latency of -iface6: from the kernel's notice of a new
// address to the AAAA record's update, answered by the local simulator. The
// whole agent runs (RunAgent, built as main builds it, the API over HTTPS to
// the simulator), reading a veth interface of a network namespace that the
// benchmark makes; the rest of the process, the simulator with it, stays in
// the machine's own namespace. Each iteration gives the interface an address
// of a new prefix with a longer preferred lifetime than the last, which the
// agent must publish. The time runs from the moment a watch of the
// benchmark's own hears of the new address to the moment the agent logs the
// update, after the simulator's answer. Needs root for the namespace;
// without it the benchmark says why and skips.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/run.h"
#include "agent/settings.h"
#include "agent/start_config.h"
#include "base/build_constants.h"
#include "base/line_sink.h"
#include "base/logger.h"
#include "base/mutex.h"
#include "dnsapi/api_runtime.h"
#include "platform/address_watch.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/http_transport.h"
#include "platform/net_interface.h"
#include "testing/network_namespace.h"
#include "testing/sim_server.h"

namespace kiro {
namespace {

using Instant = std::chrono::steady_clock::time_point;
constexpr auto kUpdateBound = std::chrono::seconds(10);

// The agent's log: each line kept with the time it was written, so that the
// update's line gives the moment the update was answered.
class TimedSink : public LineSink {
 public:
  void Write(std::string_view line) override EXCLUDES(mu_) {
    const Instant now = std::chrono::steady_clock::now();
    const MutexLock lock(mu_);
    lines_.emplace_back(now, std::string(line));
    changed_.NotifyAll();
  }

  // When a line holding `part` was written, waiting up to `deadline`.
  std::optional<Instant> WaitFor(const std::string& part, Instant deadline) EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    for (size_t seen = 0;;) {
      for (; seen < lines_.size(); ++seen) {
        if (lines_[seen].second.find(part) != std::string::npos) return lines_[seen].first;
      }
      if (!changed_.WaitUntil(mu_, deadline)) return std::nullopt;
    }
  }

 private:
  Mutex mu_;
  CondVar changed_;
  std::vector<std::pair<Instant, std::string>> lines_ GUARDED_BY(mu_);
};

class NullSink : public LineSink {
 public:
  void Write(std::string_view /*line*/) override {}
};

// When the kernel's notices arrived, as a watch of the benchmark's own hears
// them.
class Notices {
 public:
  void Heard() EXCLUDES(mu_) {
    const Instant now = std::chrono::steady_clock::now();
    const MutexLock lock(mu_);
    if (!first_) first_ = now;
  }
  // Forgets what was heard; the next notice is the one measured from.
  void Clear() EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    first_.reset();
  }
  std::optional<Instant> First() EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    return first_;
  }

 private:
  Mutex mu_;
  std::optional<Instant> first_ GUARDED_BY(mu_);
};

// Everything the running agent uses; made once and kept until the process
// ends, since the agent's tasks never end.
struct World {
  std::unique_ptr<testing::NetworkNamespace> ns;
  std::unique_ptr<testing::SimServer> sim;
  std::unique_ptr<platform::AddressWatch> observer;
  Notices notices;
  TimedSink log_sink;
  NullSink out;
  Settings settings;
  AccessKeyPair keys{testing::kSimAccessKeyId, testing::kSimAccessKeySecret};
  StartConfig config;
  std::unique_ptr<platform::Clock> clock = platform::Clock::Create();
  std::unique_ptr<platform::Sleeper> sleeper = platform::Sleeper::Create();
  std::unique_ptr<Logger> log;
  std::unique_ptr<dnsapi::OwnedApiRuntime> api;
  std::string current = "2001:db8::99";  // the AAAA record's value
  int next_prefix = 1;
};

// The world, or why there is none.
Result<World*> MakeWorld() {
  auto* world = new World;
  Result<std::unique_ptr<testing::NetworkNamespace>> ns = testing::NetworkNamespace::Create();
  if (!ns.ok()) return ns.error();
  world->ns = std::move(ns.value());
  for (const char* command : {"ip link add v0 type veth peer name v1", "ip link set v0 up",
                              "ip link set v1 up", "ip addr add 203.0.113.7/24 dev v0"}) {
    if (Error err = world->ns->Shell(command)) return err;
  }
  Result<std::unique_ptr<testing::SimServer>> sim = testing::SimServer::Start();
  if (!sim.ok()) return sim.error();
  world->sim = std::move(sim.value());
  if (Error err = world->sim->SeedZone(build::kDomain,
                                       {{"web1", "A", "192.0.2.1", "", 600, false},
                                        {"web1", "AAAA", world->current, "", 600, false}})) {
    return err;
  }
  Error watched;
  world->ns->Run([world, &watched] {
    Result<std::unique_ptr<platform::AddressWatch>> started =
        platform::AddressWatch::Start([world] { world->notices.Heard(); });
    if (started.ok()) {
      world->observer = std::move(started.value());
    } else {
      watched = started.error();
    }
  });
  if (watched) return watched;

  // Without the bound on requests after a failure, as tools/footprint runs:
  // the latency is the agent's, not the bound's.
  world->config = StartConfigFrom({.api_endpoint = world->sim->api_host(),
                                   .location_endpoint = world->sim->api_host(),
                                   .api_pacing = "off",
                                   .ssl_cert_file = world->sim->ca_file()});
  world->settings.nid = "web1";
  world->settings.iface = "v0";
  world->settings.iface6 = "v0";
  world->settings.delay_secs = 3600;
  world->log = std::make_unique<Logger>(*world->clock, world->log_sink);
  const platform::HttpTransportFactory new_transport =
      platform::SharingTrust(world->config.transport);
  world->api = std::make_unique<dnsapi::OwnedApiRuntime>(world->config.api, *world->clock,
                                                         platform::RandomSource::System(),
                                                         new_transport, world->out);
  AgentRoot root{.settings = world->settings,
                 .keys = world->keys,
                 .config = world->config,
                 .program = "kiro",
                 .clock = *world->clock,
                 .sleeper = *world->sleeper,
                 .log = *world->log,
                 .out = world->out,
                 .api = world->api->runtime(),
                 .new_transport = new_transport,
                 .working_dir = Error::Plain("no self-update here"),
                 .exe_path = Error::Plain("no self-update here")};
  // The agent reads and watches the namespace's interfaces; its API calls go
  // out from the machine's namespace.
  root.read_interfaces = [world]() -> Result<std::vector<platform::NetInterface>> {
    Result<std::vector<platform::NetInterface>> read = Error::Plain("not read");
    world->ns->Run([&read] { read = platform::ReadNetInterfaces(); });
    return read;
  };
  root.watch_addresses =
      [world](std::function<void()> changed) -> Result<std::unique_ptr<platform::AddressWatch>> {
    Result<std::unique_ptr<platform::AddressWatch>> started = Error::Plain("not started");
    world->ns->Run([&] { started = platform::AddressWatch::Start(std::move(changed)); });
    return started;
  };
  std::thread([root] { RunAgent(root); }).detach();
  const std::string first = std::string("web1.") + build::kDomain + " 192.0.2.1-->203.0.113.7";
  if (!world->log_sink.WaitFor(first, std::chrono::steady_clock::now() + kUpdateBound)) {
    return Error::Plain("the agent did not update the A record from v0 within 10 s");
  }
  return world;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t at = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
  return values[at];
}

void IfaceChangeToUpdate(benchmark::State& state) {
  static const Result<World*> made = MakeWorld();
  if (!made.ok()) {
    state.SkipWithError(made.error().Text().c_str());
    return;
  }
  World& world = *made.value();
  std::vector<double> latencies;
  for (auto _ : state) {
    const int prefix = world.next_prefix++;
    char address[64];
    (void)std::snprintf(address, sizeof address, "2001:db8:%x::1", prefix);
    char command[160];
    // Each new address is preferred longer than every earlier one.
    (void)std::snprintf(command, sizeof command,
                        "ip -6 addr add %s/64 dev v0 nodad preferred_lft %d", address,
                        1'000'000 + prefix);
    world.notices.Clear();
    if (Error err = world.ns->Shell(command)) {
      state.SkipWithError(err.Text().c_str());
      break;
    }
    const std::string line =
        std::string("web1.") + build::kDomain + " " + world.current + "-->" + address;
    const std::optional<Instant> updated =
        world.log_sink.WaitFor(line, std::chrono::steady_clock::now() + kUpdateBound);
    const std::optional<Instant> noticed = world.notices.First();
    if (!updated || !noticed) {
      state.SkipWithError("no update of the AAAA record within 10 s of the change");
      break;
    }
    const double seconds = std::chrono::duration<double>(*updated - *noticed).count();
    state.SetIterationTime(seconds);
    latencies.push_back(seconds);
    world.current = address;
  }
  if (latencies.empty()) return;
  state.counters["p50_ms"] = Percentile(latencies, 0.5) * 1e3;
  state.counters["p95_ms"] = Percentile(latencies, 0.95) * 1e3;
  state.counters["max_ms"] = *std::max_element(latencies.begin(), latencies.end()) * 1e3;
}
BENCHMARK(IfaceChangeToUpdate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
}  // namespace kiro
