#include "records/dns_updator.h"

#include <mutex>
#include <optional>
#include <utility>

#include "base/text.h"

namespace kiro::records {

std::vector<NotedUpdate> NoteUpdates(DnsRecMap& map, const std::string& ip) {
  std::vector<NotedUpdate> noted;
  for (auto& [code, held] : map) {
    if (!held || held->Val == ip) continue;
    NotedUpdate update{.rec = *held, .previous = held->Val};
    update.rec.Val = ip;
    held->Val = ip;
    noted.push_back(std::move(update));
  }
  return noted;
}

DnsUpdator::DnsUpdator(DnsRecTable& table, std::string domain, RecordService& service, Logger& log)
    : table_(table), domain_(std::move(domain)), service_(service), log_(log) {}

void DnsUpdator::Update(const std::string& ip) {
  std::vector<NotedUpdate> noted;
  {
    const std::lock_guard<std::mutex> lock(table_.dnsRecLock);
    noted = NoteUpdates(table_.dnsRecMap, ip);
  }
  for (const NotedUpdate& update : noted) {
    const Error err = service_.DnsUpdate(update.rec);
    if (err) {
      log_.Print({"ErrDnsUpdate", err.Text()});
    } else {
      // The previous value is the zone's, as the service listed it.
      log_.Line(update.rec.RR + "." + domain_ + " " + SafeForLog(update.previous) + "-->" + ip);
    }
  }
}

void DnsUpdator::Run(Channel<std::string>& ch, const std::function<void()>& wait_ready) {
  log_.Print({"Start DnsUpdator..."});
  // Logged on every way out.
  struct FinishLine {
    Logger& log;
    ~FinishLine() { log.Print({"Finish DnsUpdator!"}); }
  } finish{log_};
  wait_ready();
  while (std::optional<std::string> ip = ch.Receive()) Update(*ip);
}

void StartDnsUpdator(Channel<std::string>& ch, DnsRecTable& table, std::string domain,
                     RecordService& service, Logger& log, WaitGroup& wg) {
  DnsUpdator(table, std::move(domain), service, log).Run(ch, [&wg] { wg.Wait(); });
}

}  // namespace kiro::records
