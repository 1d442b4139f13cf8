// RunCheckAgent: -check in the process `main` built (check.h).
#include <memory>
#include <optional>
#include <string>

#include "address/ip_probe.h"
#include "agent/check.h"
#include "agent/record_api_runtime.h"
#include "base/build_constants.h"
#include "platform/files.h"
#include "platform/http_transport.h"
#include "platform/process.h"
#include "platform/stop_request.h"
#include "records/api_record_service.h"
#include "records/dns_ops.h"

namespace kiro {
namespace {

// The running executable's modification time.
Result<int64_t> ExecutableTime(const Result<std::string>& exe_path) {
  if (!exe_path.ok()) return exe_path.error();
  const Result<platform::FileInfo> info = platform::StatFile(exe_path.value());
  if (!info.ok()) return info.error();
  return info.value().mtime_nanos;
}

}  // namespace

int RunCheckAgent(const AgentRoot& root, const Error& key_error) {
  const Settings& settings = root.settings;
  // A check stopped before its end has no plan to show. No file is kept,
  // so none is removed: a -status file belongs to the agent that runs.
  platform::WatchStopRequests([&log = root.log](const std::string& name) {
    log.Print({"Stop:", name});
    platform::ExitProcess(kCheckFails);
  });
  // The check's own thread alone sends API requests, and is told each
  // measured offset on it.
  std::optional<int64_t> offset;
  const RecordApiRuntime api(
      root.api, root.log, [&offset](int64_t seconds) { offset = seconds; },
      root.config.api_pacing ? std::optional(dnsapi::CallPacer::Mode::kRefuses) : std::nullopt,
      root.clock, root.sleeper);
  records::ApiRecordService service(root.keys, api.runtime());

  const std::unique_ptr<platform::HttpTransport> transport = root.new_transport();
  const platform::WebProxyRules& proxy = root.config.web_proxy;
  // Each ring takes only answers of its own family; with an IPv6 ring,
  // each ring's connections keep to its own family too, as a run's do.
  const bool dual_stack = !settings.urls6.empty();
  const auto probe_for = [&transport, &proxy](platform::IpFamily family,
                                              platform::IpFamily connection) -> address::Probe {
    return [&transport, &proxy, family, connection](const std::string& url) {
      return address::getInetIp(*transport, proxy, url, family, connection);
    };
  };
  const address::Probe probe = probe_for(
      platform::IpFamily::kIpv4, dual_stack ? platform::IpFamily::kIpv4 : platform::IpFamily::kAny);
  const address::Probe probe6 = probe_for(platform::IpFamily::kIpv6, platform::IpFamily::kIpv6);

  const auto ask_update = [&root, &transport, &proxy] {
    return AskUpdateServer(UpdateQuestion{.update_host = root.config.update.update_host,
                                          .release_key = root.config.update.release_key,
                                          .system = build::kSystemName,
                                          .arch = build::kArchName,
                                          .exe_mtime_nanos = ExecutableTime(root.exe_path)},
                           *transport, proxy, root.clock.NowNanos());
  };

  return RunCheck(
      CheckSettings{settings.nid, build::kDomain, settings.urls, settings.urls6,
                    settings.autoUpdate},
      CheckDeps{
          .key_error = key_error,
          .probe = probe,
          .probe6 = probe6,
          .endpoint = [&root, &api] { return records::DnsEndpoint(root.keys, api.runtime()); },
          .service = service,
          .clock_offset = [&offset] { return offset; },
          .ask_update = ask_update,
          .clock = root.clock,
          .random = *root.api.random,
          .log = root.log},
      root.out);
}

}  // namespace kiro
