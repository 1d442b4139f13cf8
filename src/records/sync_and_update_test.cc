// The synchroniser and the updater on their own threads, sharing the table,
// as in the agent. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/channel.h"
#include "base/wait_group.h"
#include "records/dns_rec_sync.h"
#include "records/dns_updator.h"
#include "testing/records_test_fixture.h"

namespace kiro::records {
namespace {

TEST_F(RecordsTest, SyncAndUpdatorShareTheTable) {
  StopLockChecks();
  const std::string web1 = zone_.Put("A", "web1", "198.51.100.1");
  zone_.Put("TXT", "web1", "v=spf1 -all");
  zone_.Put("A", "web2", "198.51.100.2");
  const int kPasses = 200;
  const int kAddresses = 200;

  WaitGroup wg;
  wg.Add(1);
  DnsRecSync sync(table_, SyncSettings{"web1,web2,web3", kZone}, zone_, clock_, clock_, random_,
                  log_, [&wg] { wg.Done(); });
  Channel<std::string> ch(1);
  DnsUpdator updator(table_, kZone, zone_, clock_, random_, log_);

  std::thread sync_thread([&] {
    for (int i = 0; i < kPasses; ++i) {
      // Someone keeps editing web1 in the zone; every other update fails.
      if (i % 3 == 0) zone_.SetValue(web1, "198.51.100." + std::to_string(i % 250));
      zone_.set_update_failure(i % 2 == 0 ? Error::Plain("flaky") : Error());
      sync.Step();
    }
  });
  std::thread updator_thread([&] { updator.Run(ch, [&wg] { wg.Wait(); }); });
  for (int i = 0; i < kAddresses; ++i) ch.Send(i % 2 == 0 ? "203.0.113.7" : "203.0.113.8");
  ch.Close();
  updator_thread.join();
  sync_thread.join();

  // Settled: one more pass and one more address put every A record of a
  // node code at the address, and nothing else.
  zone_.set_update_failure(Error());
  sync.Pass();
  updator.Update("203.0.113.9");
  for (const DnsRec& r : zone_.records()) {
    EXPECT_EQ(r.Val, r.Type == "A" ? "203.0.113.9" : "v=spf1 -all") << r.String();
  }
  EXPECT_EQ(zone_.records().size(), 4U);  // web3 created once
  for (const std::string& line : capture_.lines()) {
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  }
}

}  // namespace
}  // namespace kiro::records
