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

DnsUpdator::DnsUpdator(DnsRecTable& table, std::string domain, RecordService& service, Logger& log,
                       NodeFamily family)
    : table_(table), domain_(std::move(domain)), service_(service), log_(log), family_(family) {}

void DnsUpdator::Update(const std::string& ip) {
  std::vector<NotedUpdate> noted;
  std::vector<std::string> missing;
  {
    const std::lock_guard<std::mutex> lock(table_.dnsRecLock);
    if (family_ == NodeFamily::kA) {
      noted = NoteUpdates(table_.dnsRecMap, ip);
    } else {
      noted = NoteUpdates(table_.dnsRecMap6, ip);
      for (const auto& [code, held] : table_.dnsRecMap6) {
        if (!held && table_.addTried6.insert(code).second) missing.push_back(code);
      }
    }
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
  for (const std::string& code : missing) Create6(code, ip);
}

void DnsUpdator::Create6(const std::string& code, const std::string& ip) {
  DnsRec rec{.RecId = "", .Type = kNodeRecordType6, .RR = code, .Val = ip, .Dom = domain_};
  const std::string name = code + "." + domain_;
  if (const Error err = service_.DnsAddRec(rec); err) {
    log_.Line("请联系管理员添加AAAA记录: " + name + " " + err.Text() + "\n");
    return;
  }
  log_.Line("Warn: auto add AAAA record: " + name + "\n");
  const std::lock_guard<std::mutex> lock(table_.dnsRecLock);
  const auto entry = table_.dnsRecMap6.find(code);
  // A listing may have taken the new record in meanwhile.
  if (entry == table_.dnsRecMap6.end() || entry->second) return;
  log_.Print({SafeForLog(rec.String())});  // its ID comes from the service
  entry->second = std::move(rec);
}

void DnsUpdator::Run(Channel<std::string>& ch, const std::function<void()>& wait_ready) {
  const std::string name = family_ == NodeFamily::kA ? "DnsUpdator" : "DnsUpdator6";
  log_.Print({"Start " + name + "..."});
  // Logged on every way out.
  struct FinishLine {
    Logger& log;
    const std::string& name;
    ~FinishLine() { log.Print({"Finish " + name + "!"}); }
  } finish{log_, name};
  wait_ready();
  while (std::optional<std::string> ip = ch.Receive()) Update(*ip);
}

void StartDnsUpdator(Channel<std::string>& ch, DnsRecTable& table, std::string domain,
                     RecordService& service, Logger& log, WaitGroup& wg, NodeFamily family) {
  DnsUpdator(table, std::move(domain), service, log, family).Run(ch, [&wg] { wg.Wait(); });
}

}  // namespace kiro::records
