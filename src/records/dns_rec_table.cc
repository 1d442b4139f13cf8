#include "records/dns_rec_table.h"

#include <algorithm>
#include <utility>

#include "base/text.h"

namespace kiro::records {

bool TakesIn(const std::optional<DnsRec>& held, const DnsRec& listed) {
  return !held || held->RecId != listed.RecId || held->Val != listed.Val ||
         held->Locked != listed.Locked;
}

std::vector<NotedUpdate> NoteUpdates(DnsRecMap& map, const std::string& ip) {
  std::vector<NotedUpdate> noted;
  for (auto& [code, held] : map) {
    if (!held || held->Val == ip || held->Locked) continue;
    NotedUpdate update{.rec = *held, .previous = held->Val};
    update.rec.Val = ip;
    held->Val = ip;
    noted.push_back(std::move(update));
  }
  return noted;
}

void DnsRecTable::Reset(const std::vector<std::string>& codes, bool dual_stack) {
  DnsRecMap map;
  for (const std::string& code : codes) map.try_emplace(code);
  DnsRecMap map6 = dual_stack ? map : DnsRecMap();
  const MutexLock lock(dnsRecLock);
  dnsRecMap = std::move(map);
  dnsRecMap6 = std::move(map6);
}

std::vector<std::string> DnsRecTable::TakeInListed(std::vector<DnsRec> listed,
                                                   const TakenHook& taken) {
  std::vector<std::string> missing;
  const MutexLock lock(dnsRecLock);
  for (DnsRec& rec : listed) {
    DnsRecMap* map = MapFor(rec.Type);
    if (map == nullptr) continue;
    const auto entry = map->find(rec.RR);
    if (entry == map->end() || !TakesIn(entry->second, rec)) continue;
    if (taken) taken(rec);
    entry->second = std::move(rec);
  }
  for (const auto& [code, held] : dnsRecMap) {
    if (!held) missing.push_back(code);
  }
  return missing;
}

DnsRecTable::Walk DnsRecTable::NoteStale(NodeFamily family, const std::string& ip) {
  Walk walk;
  const MutexLock lock(dnsRecLock);
  walk.noted = NoteUpdates(Map(family), ip);
  if (family == NodeFamily::kAaaa) {
    for (const auto& [code, held] : dnsRecMap6) {
      if (!held) walk.missing.push_back(code);
    }
  }
  return walk;
}

void DnsRecTable::Restore(NodeFamily family, const NotedUpdate& update) {
  const MutexLock lock(dnsRecLock);
  DnsRecMap& map = Map(family);
  const auto entry = map.find(update.rec.RR);
  if (entry == map.end() || !entry->second) return;
  DnsRec& held = *entry->second;
  if (held.RecId == update.rec.RecId && held.Val == update.rec.Val) held.Val = update.previous;
}

void DnsRecTable::MarkLocked(NodeFamily family, const NotedUpdate& update) {
  const MutexLock lock(dnsRecLock);
  DnsRecMap& map = Map(family);
  const auto entry = map.find(update.rec.RR);
  if (entry == map.end() || !entry->second) return;
  DnsRec& held = *entry->second;
  if (held.RecId != update.rec.RecId || held.Val != update.rec.Val) return;
  held.Val = update.previous;
  held.Locked = true;
}

void DnsRecTable::TakeInCreated6(DnsRec rec, const TakenHook& taken) {
  const MutexLock lock(dnsRecLock);
  const auto entry = dnsRecMap6.find(rec.RR);
  if (entry == dnsRecMap6.end() || entry->second) return;
  if (taken) taken(rec);
  entry->second = std::move(rec);
}

DnsRecSnapshot DnsRecTable::Snapshot() const {
  const MutexLock lock(dnsRecLock);
  return DnsRecSnapshot{.a = dnsRecMap, .aaaa = dnsRecMap6};
}

bool DnsRecTable::AllHold(NodeFamily family, const std::string& ip) const {
  const MutexLock lock(dnsRecLock);
  const DnsRecMap& map = Map(family);
  return std::all_of(map.begin(), map.end(),
                     [&ip](const auto& entry) { return entry.second && entry.second->Val == ip; });
}

bool DnsRecTable::LockIsFree() const {
  if (!dnsRecLock.TryLock()) return false;
  dnsRecLock.Unlock();
  return true;
}

DnsRecMap& DnsRecTable::Map(NodeFamily family) {
  return family == NodeFamily::kA ? dnsRecMap : dnsRecMap6;
}

const DnsRecMap& DnsRecTable::Map(NodeFamily family) const {
  return family == NodeFamily::kA ? dnsRecMap : dnsRecMap6;
}

DnsRecMap* DnsRecTable::MapFor(std::string_view type) {
  if (type == kNodeRecordType) return &dnsRecMap;
  if (type == kNodeRecordType6) return &dnsRecMap6;
  return nullptr;
}

std::vector<std::string> NodeCodes(std::string_view nid) {
  std::vector<std::string> codes;
  for (const std::string& part : Split(nid, ',')) {
    const std::string_view code = TrimUnicodeSpace(part);
    if (code.empty() || std::find(codes.begin(), codes.end(), code) != codes.end()) continue;
    codes.emplace_back(code);
  }
  return codes;
}

}  // namespace kiro::records
