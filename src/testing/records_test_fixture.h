// The fixture of this folder's task tests (synchroniser and updater): a shared
// table, a fake zone, a fake clock as sleeper, a fake random source and a
// captured log. With one task at a time, every call to the zone and every
// pause checks that the table's lock is free then.
#ifndef KIRO_TESTING_RECORDS_TEST_FIXTURE_H_
#define KIRO_TESTING_RECORDS_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/logger.h"
#include "records/dns_rec_table.h"
#include "testing/fake_clock.h"
#include "testing/fake_random.h"
#include "testing/fake_zone.h"
#include "testing/log_capture.h"

namespace kiro::records {

inline constexpr const char* kZone = "example.com";
inline constexpr int64_t kSecond = platform::kNanosPerSecond;

// Whether another thread could take `mu` now. Asked from a second thread
// because a thread must not try to lock a mutex it may already hold.
inline bool LockIsFree(std::mutex& mu) {
  bool free = false;
  std::thread([&] {
    if (mu.try_lock()) {
      free = true;
      mu.unlock();
    }
  }).join();
  return free;
}

class RecordsTest : public ::testing::Test {
 protected:
  RecordsTest() {
    zone_.set_on_call([this](const std::string& op) { CheckLockFree(op); });
    clock_.set_on_sleep([this](int64_t) { CheckLockFree("Sleep"); });
  }

  ~RecordsTest() override {
    EXPECT_TRUE(held_during_.empty())
        << "the table's lock was held during " << held_during_.front();
  }

  // With two tasks running, the other one may hold the lock legitimately.
  void StopLockChecks() {
    zone_.set_on_call(nullptr);
    clock_.set_on_sleep(nullptr);
  }

  void CheckLockFree(const std::string& during) {
    if (!LockIsFree(table_.dnsRecLock)) held_during_.push_back(during);
  }

  // The table as node code to text form ("" for an empty entry).
  std::map<std::string, std::string> Table() {
    const std::lock_guard<std::mutex> lock(table_.dnsRecLock);
    std::map<std::string, std::string> out;
    for (const auto& [code, held] : table_.dnsRecMap) out[code] = held ? held->String() : "";
    return out;
  }

  // The names of the zone's calls since the last look, in order.
  std::vector<std::string> TakeOps() {
    std::vector<std::string> ops;
    for (const testing::FakeZone::Call& c : zone_.calls()) ops.push_back(c.op);
    zone_.ClearCalls();
    return ops;
  }

  // The log's line bodies since the last look.
  std::vector<std::string> TakeLog() {
    std::vector<std::string> bodies = capture_.bodies();
    capture_.Clear();
    return bodies;
  }

  DnsRecTable table_;
  testing::FakeZone zone_{kZone};
  testing::FakeClock clock_;
  // All bits one: every back-off pause is its ceiling.
  testing::FakeRandom random_{{0xFF}};
  testing::LogCapture capture_;
  Logger log_{clock_, capture_};
  // What the lock was held during. Written by the hooks on the task's thread
  // while only one task runs; read once it has ended.
  std::vector<std::string> held_during_;
};

}  // namespace kiro::records

#endif  // KIRO_TESTING_RECORDS_TEST_FIXTURE_H_
