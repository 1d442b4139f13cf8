#include "agent/run.h"

#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "address/ip_checker.h"
#include "address/ip_probe.h"
#include "agent/build_constants.h"
#include "base/channel.h"
#include "base/logger.h"
#include "base/wait_group.h"
#include "dnsapi/api_runtime.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/http_transport.h"
#include "platform/proxy_env.h"
#include "records/api_record_service.h"
#include "records/dns_rec_sync.h"
#include "records/dns_rec_table.h"
#include "records/dns_updator.h"
#include "selfupdate/auto_update.h"

namespace kiro {

int RunAgent(const Settings& settings, const AccessKeyPair& keys, const std::string& program) {
  // Everything below lives until the process ends: the tasks never stop, and
  // the threads are detached rather than joined.
  static const std::unique_ptr<platform::Clock> clock = platform::Clock::Create();
  static const std::unique_ptr<platform::Sleeper> sleeper = platform::Sleeper::Create();
  static Logger log(*clock, platform::StandardError());
  dnsapi::InitApiRuntime(platform::ProcessEnv());

  if (settings.autoUpdate) {
    selfupdate::StartAutoUpdate(program, platform::HttpTransport::Create(), *clock, *sleeper, log);
  }

  static records::DnsRecTable table;
  static records::ApiRecordService service(keys.id, keys.secret);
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
        [&](const std::string& url) { return address::getInetIp(*transport, env, url); }, *sleeper,
        log, ch);
    checker.Run();
  }).detach();

  records::StartDnsUpdator(ch, table, build::kDomain, service, log, wg);
  return 0;
}

}  // namespace kiro
