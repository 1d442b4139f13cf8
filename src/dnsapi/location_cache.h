// The location cache: the endpoint hosts the location service gave, shared by
// every API client of the process and kept until the process ends.
//
// Two maps, both keyed by "<Product>#<RegionId>" as the query gives them: the
// host last fetched, and the time of that fetch in whole seconds since the
// Unix epoch. Each map has its own reader/writer lock, held for one read or
// one store only; a look-up, the fetch and the store that follows are not
// atomic together, so two callers that both miss both fetch, and the later
// store wins. Entries are only ever added or overwritten.
#ifndef KIRO_DNSAPI_LOCATION_CACHE_H_
#define KIRO_DNSAPI_LOCATION_CACHE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/mutex.h"

namespace kiro::dnsapi {

// A fetched host is used while it is at most this old.
inline constexpr int64_t kLocationCacheSeconds = 3600;

// True when a host fetched at `fetched_at` may still be used at `now` (both in
// seconds since the epoch). A key that was never fetched has no fetch time
// and counts as expired.
bool LocationEntryValid(int64_t now, std::optional<int64_t> fetched_at);

// The cache key of a product and region, taken as they stand.
std::string LocationCacheKey(std::string_view product, std::string_view region_id);

class LocationCache {
 public:
  // The cached host for `key` when it is not empty and still valid at `now`.
  std::optional<std::string> Lookup(const std::string& key, int64_t now) const
      EXCLUDES(hosts_mu_, fetch_times_mu_);

  // Records a successful fetch: overwrites the host and its fetch time.
  void Store(const std::string& key, const std::string& host, int64_t now)
      EXCLUDES(hosts_mu_, fetch_times_mu_);

 private:
  mutable SharedMutex hosts_mu_;
  std::map<std::string, std::string> hosts_ GUARDED_BY(hosts_mu_);
  mutable SharedMutex fetch_times_mu_;
  std::map<std::string, int64_t> fetch_times_ GUARDED_BY(fetch_times_mu_);
};

}  // namespace kiro::dnsapi

#endif  // KIRO_DNSAPI_LOCATION_CACHE_H_
