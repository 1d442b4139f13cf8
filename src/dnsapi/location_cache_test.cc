/*
 * Tests the age rule and the key format on their own, then a LocationCache through Store and
 * Lookup, first in one thread and then in four. Times are plain numbers passed in, so no test
 * waits for a clock.
 */
#include "dnsapi/location_cache.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kiro::dnsapi {
namespace {

TEST(LocationCache, ValidUpToAndIncludingAnHour) {
  struct Case {
    int64_t now;
    std::optional<int64_t> fetched_at;
    bool valid;
  };
  // 4600 - 1000 is exactly 3600 and still valid; 4601 makes the age 3601 and expires it.
  const Case cases[] = {
      {1000, 1000, true},          {4600, 1000, true}, {4601, 1000, false},
      {1000, std::nullopt, false}, {999, 1000, true},  // a clock set back keeps the entry
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocationEntryValid(c.now, c.fetched_at), c.valid) << c.now;
  }
}

TEST(LocationCache, KeyKeepsLetterCase) {
  EXPECT_EQ(LocationCacheKey("Alidns", "cn-hangzhou"), "Alidns#cn-hangzhou");
}

TEST(LocationCache, StoreOverwritesHostAndFetchTime) {
  LocationCache cache;
  const std::string key = LocationCacheKey("Alidns", "cn-hangzhou");
  EXPECT_EQ(cache.Lookup(key, 100), std::nullopt);
  cache.Store(key, "first.example", 100);
  EXPECT_EQ(cache.Lookup(key, 100 + 3600), "first.example");
  EXPECT_EQ(cache.Lookup(key, 100 + 3601), std::nullopt);
  // Differs from the stored key only in its first letter, so it must miss.
  EXPECT_EQ(cache.Lookup("alidns#cn-hangzhou", 100), std::nullopt);
  cache.Store(key, "second.example", 5000);
  EXPECT_EQ(cache.Lookup(key, 5000 + 3600), "second.example");
  cache.Store(key, "", 6000);  // an empty host is never served
  EXPECT_EQ(cache.Lookup(key, 6000), std::nullopt);
}

TEST(LocationCache, ConcurrentStoresAndLookupsAgree) {
  LocationCache cache;
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 500; ++i) {
        // Seven keys shared by all four threads make the stores collide.
        const std::string key = "P#r" + std::to_string(i % 7);
        cache.Store(key, "h" + std::to_string(t), 10);
        std::optional<std::string> host = cache.Lookup(key, 20);
        // This thread has just stored the key, nothing removes entries and the age is 10 seconds,
        // so a miss is impossible. The host may come from another thread, hence only its first
        // letter is checked.
        ASSERT_TRUE(host.has_value());
        EXPECT_EQ(host->front(), 'h');
      }
    });
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace
}  // namespace kiro::dnsapi
