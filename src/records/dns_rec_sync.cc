#include "records/dns_rec_sync.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "base/text.h"

namespace kiro::records {

int64_t PauseSeconds(PassEnd end, int32_t delay_secs) {
  switch (end) {
    case PassEnd::kListFailed:
      return std::max<int64_t>(delay_secs / 2, 0);
    case PassEnd::kCreated:
      return 0;
    case PassEnd::kSettled:
      return kSettledPauseSeconds;
  }
  return 0;
}

bool TakesIn(const std::optional<DnsRec>& held, const DnsRec& listed) {
  return !held || held->RecId != listed.RecId || held->Val != listed.Val;
}

DnsRecSync::DnsRecSync(DnsRecTable& table, SyncSettings settings, RecordService& service,
                       platform::Sleeper& sleeper, Logger& log, std::function<void()> ready)
    : table_(table),
      settings_(std::move(settings)),
      service_(service),
      sleeper_(sleeper),
      log_(log),
      ready_(std::move(ready)) {
  DnsRecMap map;
  for (std::string& code : NodeCodes(settings_.nid)) map.try_emplace(std::move(code));
  DnsRecMap map6 = settings_.dual_stack ? map : DnsRecMap();
  const std::lock_guard<std::mutex> lock(table_.dnsRecLock);
  table_.dnsRecMap = std::move(map);
  table_.dnsRecMap6 = std::move(map6);
  table_.addTried6.clear();
}

PassEnd DnsRecSync::Pass() {
  Result<std::vector<DnsRec>> listed = service_.DnsList(settings_.domain);
  if (!listed.ok()) {
    log_.Print({"ErrDnsQuery", listed.error().Text()});
    return PassEnd::kListFailed;
  }

  std::vector<std::string> missing;
  {
    const std::lock_guard<std::mutex> lock(table_.dnsRecLock);
    for (DnsRec& rec : listed.value()) {
      DnsRecMap* map = MapFor(table_, rec.Type);
      if (map == nullptr) continue;
      const auto entry = map->find(rec.RR);
      if (entry == map->end() || !TakesIn(entry->second, rec)) continue;
      log_.Print({SafeForLog(rec.String())});  // its ID and value come from the service
      entry->second = std::move(rec);
    }
    table_.addTried6.clear();
    for (const auto& [code, held] : table_.dnsRecMap) {
      if (!held) missing.push_back(code);
    }
  }

  bool addnew = false;
  for (const std::string& code : missing) {
    DnsRec rec{.RecId = "",
               .Type = kNodeRecordType,
               .RR = code,
               .Val = kPlaceholderValue,
               .Dom = settings_.domain};
    const Error err = service_.DnsAddRec(rec);
    if (err) {
      log_.Line("请联系管理员添加A记录: " + code + "." + settings_.domain + " " + err.Text() +
                "\n");
    } else {
      log_.Line("Warn: auto add A record: " + code + "." + settings_.domain + "\n");
      addnew = true;
    }
  }
  if (addnew) return PassEnd::kCreated;

  if (!raised_) {
    raised_ = true;
    ready_();
  }
  return PassEnd::kSettled;
}

PassEnd DnsRecSync::Step() {
  const PassEnd end = Pass();
  const int64_t pause = PauseSeconds(end, settings_.delay_secs);
  if (pause > 0) sleeper_.Sleep(pause * platform::kNanosPerSecond);
  return end;
}

void DnsRecSync::Run() {
  for (;;) Step();
}

void StartDnsRecSync(DnsRecTable& table, SyncSettings settings, RecordService& service,
                     platform::Sleeper& sleeper, Logger& log, WaitGroup& wg) {
  DnsRecSync(table, std::move(settings), service, sleeper, log, [&wg] { wg.Done(); }).Run();
}

}  // namespace kiro::records
