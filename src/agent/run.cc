#include "agent/run.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "address/iface_probe.h"
#include "address/ip_checker.h"
#include "address/ip_probe.h"
#include "agent/notifications.h"
#include "agent/once.h"
#include "agent/probation_report.h"
#include "agent/record_api_runtime.h"
#include "agent/status_board.h"
#include "base/build_constants.h"
#include "base/channel.h"
#include "base/logger.h"
#include "base/wait_group.h"
#include "platform/files.h"
#include "platform/http_transport.h"
#include "platform/process.h"
#include "platform/stop_request.h"
#include "platform/system.h"
#include "platform/wakeable_sleeper.h"
#include "records/api_record_service.h"
#include "records/dns_rec_sync.h"
#include "records/dns_rec_table.h"
#include "records/dns_updator.h"
#include "records/operator_hint.h"
#include "selfupdate/auto_update.h"
#include "selfupdate/scratch_guard.h"

namespace kiro {
namespace {

// A stop request ends the process: one line, a partial download deleted, the
// status file (with -status) removed, since a stopped agent's state is no
// state for a monitoring agent to go on exporting, the log written out, and
// `status`. API calls in flight are abandoned with the process; each is one
// atomic change at the service, so no record is left half-written.
void StopOnRequest(Logger& log, const std::string& status_file, int status) {
  platform::WatchStopRequests([&log, status_file, status](const std::string& name) {
    log.Print({"Stop:", name});
    if (Error err = selfupdate::ProcessScratchGuard().Discard(); !err.ok()) {
      log.Print({"Stop:", err.Text()});
    }
    if (!status_file.empty() && platform::StatFile(status_file).ok()) {
      if (Error err = platform::RemoveFile(status_file); !err.ok()) {
        log.Print({"Stop:", err.Text()});
      }
    }
    platform::ExitProcess(status);
  });
}

// The board for -status over `table`, or nothing without the flag.
std::unique_ptr<StatusBoard> MakeBoard(const Settings& settings, platform::Clock& clock,
                                       records::DnsRecTable& table) {
  if (settings.status_file.empty()) return nullptr;
  return std::make_unique<StatusBoard>(
      StatusBoard::Labels{{"version", build::kAppVer},
                          {"build_time", build::kBuildTime},
                          {"system", build::kSystemName},
                          {"arch", build::kArchName},
                          {"zone", build::kDomain}},
      clock,
      [&table] {
        std::vector<RecordView> views;
        const auto add = [&views](const records::DnsRecMap& map, const char* type) {
          for (const auto& [code, held] : map) {
            views.push_back(
                RecordView{code + "." + build::kDomain, type, held ? held->Val : std::string()});
          }
        };
        const records::DnsRecSnapshot snapshot = table.Snapshot();
        add(snapshot.a, records::kNodeRecordType);
        add(snapshot.aaaa, records::kNodeRecordType6);
        return views;
      },
      [path = settings.status_file](std::string_view text) {
        return platform::ReplaceFileAtomically(path, text);
      });
}

// The probe of one ring's echo URLs, reported to `board` under `family`
// ("ipv4", "ipv6") when there is one.
address::Probe ReportedProbe(address::Probe probe, std::string family, StatusBoard* board,
                             Logger& log) {
  if (board == nullptr) return probe;
  return
      [probe = std::move(probe), family = std::move(family), board, &log](const std::string& url) {
        Result<std::string> probed = probe(url);
        if (probed.ok() && !probed.value().empty()) board->ProbeSucceeded(family, probed.value());
        board->WriteOrLog(log);
        return probed;
      };
}

// Tells `board`, when there is one, which families read an interface.
void ReportSources(const Settings& settings, StatusBoard* board) {
  if (board == nullptr) return;
  if (!settings.iface.empty()) board->SetAddressSource("ipv4", AddressRing(settings));
  if (!settings.iface6.empty()) board->SetAddressSource("ipv6", AddressRing6(settings));
}

// The probe of one family's source when it is an interface (-iface,
// -iface6); nothing for an echo ring.
std::optional<address::Probe> InterfaceProbe(const AgentRoot& root, platform::IpFamily family) {
  const std::string& name =
      family == platform::IpFamily::kIpv6 ? root.settings.iface6 : root.settings.iface;
  if (name.empty()) return std::nullopt;
  return address::InterfaceProbe(root.read_interfaces, name, family);
}

// The probe of an echo ring over `transport`, taking answers of `family`
// only, over connections of `connection`; the IPv6 ring's notes the answers
// that are temporary addresses of this machine.
address::Probe EchoProbe(const AgentRoot& root, platform::HttpTransport& transport,
                         platform::IpFamily family, platform::IpFamily connection) {
  address::Probe probe = [&transport, &proxy = root.config.web_proxy, family,
                          connection](const std::string& url) {
    return address::getInetIp(transport, proxy, url, family, connection);
  };
  if (family != platform::IpFamily::kIpv6) return probe;
  return address::NotingTemporaryAnswers(std::move(probe), root.read_interfaces, root.log);
}

// Tells `board`, when there is one, of every pass that found every node
// record, and writes the file.
std::function<void()> PassReport(StatusBoard* board, Logger& log) {
  if (board == nullptr) return {};
  return [board, &log] {
    board->PassSucceeded();
    board->WriteOrLog(log);
  };
}

// Hands every measured clock offset to `board` when there is one.
std::function<void(int64_t)> ClockOffsetReport(StatusBoard* board) {
  if (board == nullptr) return {};
  return [board](int64_t seconds) { board->SetClockOffset(static_cast<double>(seconds)); };
}

// The record operations, reported to `board` when there is one.
records::RecordService& ReportedService(records::RecordService& service, StatusBoard* board,
                                        Logger& log,
                                        std::unique_ptr<records::RecordService>& holder) {
  if (board == nullptr) return service;
  holder = std::make_unique<ReportingRecordService>(service, *board, log);
  return *holder;
}

// The record operations, telling `probation` of each success when there is one.
records::RecordService& ProbationService(records::RecordService& service,
                                         selfupdate::Probation* probation,
                                         std::unique_ptr<records::RecordService>& holder) {
  if (probation == nullptr || !probation->on_probation()) return service;
  holder = std::make_unique<ProbationRecordService>(service, *probation);
  return *holder;
}

// The probe, telling `probation` of each answer when there is one.
address::Probe ProbationProbe(address::Probe probe, selfupdate::Probation* probation) {
  if (probation == nullptr || !probation->on_probation()) return probe;
  return ProbationProbe(std::move(probe), *probation);
}

// Runs a task's body on a thread of its own, for the life of the process.
void StartOnThread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

void StartSelfUpdater(const AgentRoot& root) {
  if (!root.working_dir.ok()) {
    root.log.Print({"auto update not started:", root.working_dir.error().Text()});
    return;
  }
  selfupdate::AutoUpdateConfig config =
      selfupdate::AutoUpdateConfigFor(root.working_dir.value(), root.program, root.config.update);
  config.service_name = root.service_name;
  config.pid = platform::CurrentProcessId();
  if (root.exe_path.ok()) {
    config.exe_path = root.exe_path.value();
  } else {
    root.log.Print({"auto update: executable path:", root.exe_path.error().Text()});
  }
  StartOnThread([&root, config = std::move(config)] {
    const std::unique_ptr<platform::HttpTransport> transport = root.new_transport();
    selfupdate::StartAutoUpdate(
        selfupdate::AutoUpdateDeps{.transport = *transport,
                                   .clock = root.clock,
                                   .sleeper = root.sleeper,
                                   .log = root.log,
                                   .out = root.out,
                                   .proxy = root.config.web_proxy,
                                   .random = *root.api.random,
                                   .start_script = platform::StartScriptDetached,
                                   .exit_process = platform::ExitProcess,
                                   .scratch = selfupdate::ProcessScratchGuard()},
        config);
  });
}

}  // namespace

std::unique_ptr<selfupdate::Probation> StartProbation(const Settings& settings,
                                                      const Result<std::string>& exe_path,
                                                      const std::string& service_name,
                                                      const std::vector<std::string>& args,
                                                      selfupdate::ProbationDeps deps) {
  if (!settings.autoUpdate || settings.once || settings.check || !exe_path.ok()) return nullptr;
  selfupdate::WindowsRestart restart{.service_name = service_name};
  restart.console =
      service_name.empty() && std::all_of(args.begin(), args.end(), selfupdate::BatchQuotable);
  if (restart.console) restart.args = args;
  auto probation = std::make_unique<selfupdate::Probation>(
      std::move(deps), selfupdate::ProbationConfig{.exe_path = exe_path.value(),
                                                   .build_name = selfupdate::RunningBuildName(),
                                                   .pid = platform::CurrentProcessId(),
                                                   .restart = std::move(restart),
                                                   .replaced = platform::ExecutableReplaced()});
  probation->Start();
  return probation;
}

int RunAgent(const AgentRoot& root) {
  const Settings& settings = root.settings;
  StopOnRequest(root.log, settings.status_file, 0);
  if (settings.autoUpdate) StartSelfUpdater(root);

  // Shared by the tasks. They live on this frame, which the updater at its
  // end never leaves. The record operations share one clock correction and,
  // unless the start configuration turns it off, one bound on the requests
  // they send.
  records::DnsRecTable table;
  const std::unique_ptr<StatusBoard> board = MakeBoard(settings, root.clock, table);
  ReportSources(settings, board.get());
  if (board != nullptr && root.probation != nullptr) {
    board->ShowUpdate([probation = root.probation] {
      return UpdateView{probation->on_probation(), probation->rollbacks()};
    });
  }
  // The file tells the probation's end at once, not at the next probe.
  if (root.probation != nullptr && root.probation->on_probation()) {
    StartOnThread([probation = root.probation, board = board.get(), &log = root.log] {
      probation->Watch();
      if (board != nullptr) board->WriteOrLog(log);
    });
  }
  const RecordApiRuntime api(
      root.api, root.log, ClockOffsetReport(board.get()),
      root.config.api_pacing ? std::optional(dnsapi::CallPacer::Mode::kWaits) : std::nullopt,
      root.clock, root.sleeper);
  platform::RandomSource& random = *root.api.random;
  records::ApiRecordService api_service(root.keys, api.runtime());
  std::unique_ptr<records::RecordService> reporting;
  std::unique_ptr<records::RecordService> proving;
  Notifications notifications(root, board.get());
  if (root.start_events != nullptr) root.start_events->Attach(notifications.sink());
  records::RecordService& service = notifications.Watching(ProbationService(
      ReportedService(api_service, board.get(), root.log, reporting), root.probation, proving));
  records::OperatorHints hints(root.clock);
  WaitGroup wg;
  Channel<std::string> ch(1);
  Channel<std::string> ch6(1);
  // Each ring takes only answers of its own family. Dual stack: a second
  // checker on the IPv6 ring (or interface), the first ring's connections
  // kept to IPv4 too, and an updater of its own for the AAAA records, so
  // that neither family waits for the other.
  const bool dual_stack = DualStack(settings);

  wg.Add(1);
  StartOnThread([&] {
    records::StartDnsRecSync(table, records::SyncSettings{settings.nid, build::kDomain, dual_stack},
                             service, root.clock, root.sleeper, random, root.log, wg,
                             PassReport(board.get(), root.log), &hints);
  });
  // An interface's checker pauses on a sleeper of its own, which the
  // system's notice of an address change wakes.
  platform::WakeableSleeper woken4;
  platform::WakeableSleeper woken6;
  std::unique_ptr<platform::AddressWatch> watch;
  if (!settings.iface.empty() || !settings.iface6.empty()) {
    Result<std::unique_ptr<platform::AddressWatch>> started = root.watch_addresses([&] {
      woken4.Wake();
      woken6.Wake();
    });
    if (started.ok()) {
      watch = std::move(started.value());
    } else {
      root.log.Print({"iface: no notice of address changes here (" + started.error().Text() +
                      "); the interface is read every -s seconds"});
    }
  }
  const auto start_checker = [&](std::string ring, platform::IpFamily family,
                                 platform::IpFamily echo_family, std::string name,
                                 const char* board_family, Channel<std::string>& out) {
    std::optional<address::Probe> iface = InterfaceProbe(root, family);
    platform::Sleeper& sleeper = !iface                                ? root.sleeper
                                 : family == platform::IpFamily::kIpv6 ? woken6
                                                                       : woken4;
    StartOnThread([&root, &board, ring = std::move(ring), iface = std::move(iface), family,
                   echo_family, name = std::move(name), board_family, &sleeper, &out] {
      std::unique_ptr<platform::HttpTransport> transport;
      if (!iface) transport = root.new_transport();
      address::StartIpChecker(
          ring, root.settings.delay_secs,
          ProbationProbe(
              ReportedProbe(iface ? *iface : EchoProbe(root, *transport, family, echo_family),
                            board_family, board.get(), root.log),
              root.probation),
          sleeper, root.log, out, name);
    });
  };
  start_checker(AddressRing(settings), platform::IpFamily::kIpv4,
                dual_stack ? platform::IpFamily::kIpv4 : platform::IpFamily::kAny, "IpChecker",
                "ipv4", ch);
  if (dual_stack) {
    start_checker(AddressRing6(settings), platform::IpFamily::kIpv6, platform::IpFamily::kIpv6,
                  "IpChecker6", "ipv6", ch6);
    StartOnThread([&] {
      records::StartDnsUpdator(ch6, table, build::kDomain, service, root.sleeper, random, root.log,
                               wg, records::NodeFamily::kAaaa, &hints);
    });
  }

  records::StartDnsUpdator(ch, table, build::kDomain, service, root.sleeper, random, root.log, wg,
                           records::NodeFamily::kA, &hints);
  return 0;
}

int RunOnceAgent(const AgentRoot& root) {
  const Settings& settings = root.settings;
  // A round stopped before it ended has not made its records current.
  StopOnRequest(root.log, settings.status_file, kOnceFailed);
  records::DnsRecTable table;
  const std::unique_ptr<StatusBoard> board = MakeBoard(settings, root.clock, table);
  ReportSources(settings, board.get());
  // The round keeps the agent's bound on what failures cost, but never waits
  // for it: a request the bound holds back ends the round. A wrong clock is
  // corrected, so that the round is not refused.
  const RecordApiRuntime api(
      root.api, root.log, ClockOffsetReport(board.get()),
      root.config.api_pacing ? std::optional(dnsapi::CallPacer::Mode::kRefuses) : std::nullopt,
      root.clock, root.sleeper);
  records::ApiRecordService api_service(root.keys, api.runtime());
  std::unique_ptr<records::RecordService> reporting;
  Notifications notifications(root, board.get());
  records::RecordService& service =
      notifications.Watching(ReportedService(api_service, board.get(), root.log, reporting));
  const std::unique_ptr<platform::HttpTransport> transport = root.new_transport();
  // Each ring takes only answers of its own family; with an IPv6 source,
  // each ring's connections keep to its own family too, as the checkers of
  // the running agent do.
  const bool dual_stack = DualStack(settings);
  const auto probe_for = [&](platform::IpFamily family, platform::IpFamily echo_family,
                             const char* board_family) {
    std::optional<address::Probe> iface = InterfaceProbe(root, family);
    return ReportedProbe(iface ? *iface : EchoProbe(root, *transport, family, echo_family),
                         board_family, board.get(), root.log);
  };
  const address::Probe probe =
      probe_for(platform::IpFamily::kIpv4,
                dual_stack ? platform::IpFamily::kIpv4 : platform::IpFamily::kAny, "ipv4");
  const address::Probe probe6 =
      probe_for(platform::IpFamily::kIpv6, platform::IpFamily::kIpv6, "ipv6");
  const int status = RunOnce(
      table,
      OnceSettings{settings.nid, build::kDomain, AddressRing(settings), AddressRing6(settings)},
      OnceDeps{probe, probe6, service, root.clock, *root.api.random, root.log,
               PassReport(board.get(), root.log)});
  // The file as the round ends: a record created by the round's last call
  // enters the table only after that call was reported.
  if (board != nullptr) board->WriteOrLog(root.log);
  notifications.Drain(kOnceDeliveryBound);
  return status;
}

}  // namespace kiro
