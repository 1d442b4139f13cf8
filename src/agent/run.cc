#include "agent/run.h"

#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "address/ip_checker.h"
#include "address/ip_probe.h"
#include "agent/build_constants.h"
#include "agent/once.h"
#include "agent/status_board.h"
#include "base/channel.h"
#include "base/logger.h"
#include "base/wait_group.h"
#include "dnsapi/api_runtime.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/http_transport.h"
#include "platform/process.h"
#include "platform/proxy_env.h"
#include "platform/stop_request.h"
#include "records/api_record_service.h"
#include "records/dns_rec_sync.h"
#include "records/dns_rec_table.h"
#include "records/dns_updator.h"
#include "selfupdate/auto_update.h"
#include "selfupdate/scratch_guard.h"

namespace kiro {
namespace {

// A stop request ends the process: one line, a partial download deleted, the
// log written out, status 0. API calls in flight are abandoned with the
// process; each is one atomic change at the service, so no record is left
// half-written.
void StopOnRequest(Logger& log) {
  platform::WatchStopRequests([&log](const std::string& name) {
    log.Print({"Stop:", name});
    if (Error err = selfupdate::ProcessScratchGuard().Discard(); !err.ok()) {
      log.Print({"Stop:", err.Text()});
    }
    platform::ExitProcess(0);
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
        const std::lock_guard<std::mutex> lock(table.dnsRecLock);
        for (const auto& [code, held] : table.dnsRecMap) {
          views.push_back(RecordView{code + "." + build::kDomain, records::kNodeRecordType,
                                     held ? held->Val : std::string()});
        }
        return views;
      },
      [path = settings.status_file](std::string_view text) {
        return platform::ReplaceFileAtomically(path, text);
      });
}

// The probe of the IPv4 echo URLs, reported to `board` when there is one.
address::Probe ReportedProbe(address::Probe probe, StatusBoard* board, Logger& log) {
  if (board == nullptr) return probe;
  return [probe = std::move(probe), board, &log](const std::string& url) {
    Result<std::string> probed = probe(url);
    if (probed.ok() && !probed.value().empty()) board->ProbeSucceeded("ipv4", probed.value());
    if (Error written = board->Write(); !written.ok()) log.Print({"status:", written.Text()});
    return probed;
  };
}

// The record operations, reported to `board` when there is one.
records::RecordService& ReportedService(records::RecordService& service, StatusBoard* board,
                                        Logger& log,
                                        std::unique_ptr<records::RecordService>& holder) {
  if (board == nullptr) return service;
  holder = std::make_unique<ReportingRecordService>(service, *board, log);
  return *holder;
}

}  // namespace

int RunAgent(const Settings& settings, const AccessKeyPair& keys, const std::string& program) {
  // Everything below lives until the process ends: the tasks never stop, and
  // the threads are detached rather than joined.
  static const std::unique_ptr<platform::Clock> clock = platform::Clock::Create();
  static const std::unique_ptr<platform::Sleeper> sleeper = platform::Sleeper::Create();
  static Logger log(*clock, platform::StandardError());
  StopOnRequest(log);
  dnsapi::InitApiRuntime(platform::ProcessEnv());

  if (settings.autoUpdate) {
    selfupdate::StartAutoUpdate(program, platform::HttpTransport::Create(), *clock, *sleeper, log);
  }

  static records::DnsRecTable table;
  static records::ApiRecordService api_service(keys.id, keys.secret);
  static const std::unique_ptr<StatusBoard> board = MakeBoard(settings, *clock, table);
  static std::unique_ptr<records::RecordService> reporting;
  records::RecordService& service = ReportedService(api_service, board.get(), log, reporting);
  static WaitGroup wg;
  wg.Add(1);
  std::thread(records::StartDnsRecSync, std::ref(table),
              records::SyncSettings{settings.nid, build::kDomain, settings.delay_secs},
              std::ref(service), std::ref(*sleeper), std::ref(log), std::ref(wg))
      .detach();

  static Channel<std::string> ch(1);
  std::thread([urls = settings.urls, delay_secs = settings.delay_secs] {
    std::unique_ptr<platform::HttpTransport> transport = platform::HttpTransport::Create();
    const platform::EnvLookup env = platform::ProcessEnv();
    address::IpChecker checker(
        urls, delay_secs,
        ReportedProbe(
            [&](const std::string& url) { return address::getInetIp(*transport, env, url); },
            board.get(), log),
        *sleeper, log, ch);
    checker.Run();
  }).detach();

  records::StartDnsUpdator(ch, table, build::kDomain, service, log, wg);
  return 0;
}

int RunOnceAgent(const Settings& settings, const AccessKeyPair& keys) {
  static const std::unique_ptr<platform::Clock> clock = platform::Clock::Create();
  static Logger log(*clock, platform::StandardError());
  StopOnRequest(log);
  dnsapi::InitApiRuntime(platform::ProcessEnv());
  static records::DnsRecTable table;
  records::ApiRecordService api_service(keys.id, keys.secret);
  const std::unique_ptr<StatusBoard> board = MakeBoard(settings, *clock, table);
  std::unique_ptr<records::RecordService> reporting;
  records::RecordService& service = ReportedService(api_service, board.get(), log, reporting);
  const std::unique_ptr<platform::HttpTransport> transport = platform::HttpTransport::Create();
  const platform::EnvLookup env = platform::ProcessEnv();
  return RunOnce(
      table, settings.nid, build::kDomain, settings.urls,
      ReportedProbe(
          [&](const std::string& url) { return address::getInetIp(*transport, env, url); },
          board.get(), log),
      service, log);
}

}  // namespace kiro
