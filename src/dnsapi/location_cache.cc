/*
 * Keeps fetched hosts and their fetch times in two maps, each under its own lock. Store writes the
 * host and then the time, Lookup reads them in the same order, and neither holds both locks at
 * once.
 */
#include "dnsapi/location_cache.h"

namespace kiro::dnsapi {

bool LocationEntryValid(int64_t now, std::optional<int64_t> fetched_at) {
  return fetched_at.has_value() && now - *fetched_at <= kLocationCacheSeconds;
}

std::string LocationCacheKey(std::string_view product, std::string_view region_id) {
  std::string key(product);
  key.push_back('#');
  key.append(region_id);
  return key;
}

std::optional<std::string> LocationCache::Lookup(const std::string& key, int64_t now) const {
  std::string host;
  {
    const ReaderLock lock(hosts_mu_);
    auto it = hosts_.find(key);
    // An empty host counts as a miss, however fresh its fetch time.
    if (it == hosts_.end() || it->second.empty()) return std::nullopt;
    host = it->second;
  }
  std::optional<int64_t> fetched_at;
  {
    const ReaderLock lock(fetch_times_mu_);
    auto it = fetch_times_.find(key);
    if (it != fetch_times_.end()) fetched_at = it->second;
  }
  // A host without a fetch time, as when a key's first Store is half done, is a miss too.
  if (!LocationEntryValid(now, fetched_at)) return std::nullopt;
  return host;
}

void LocationCache::Store(const std::string& key, const std::string& host, int64_t now) {
  {
    const WriterLock lock(hosts_mu_);
    hosts_[key] = host;
  }
  const WriterLock lock(fetch_times_mu_);
  fetch_times_[key] = now;
}

}  // namespace kiro::dnsapi
