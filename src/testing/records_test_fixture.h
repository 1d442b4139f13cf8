// The fixture of this folder's task tests (synchroniser and updater): a shared
// table, a fake zone, a fake clock as sleeper, a fake random source and a
// captured log. With one task at a time, every call to the zone and every
// pause checks that the table's lock is free then.
#ifndef KIRO_TESTING_RECORDS_TEST_FIXTURE_H_
#define KIRO_TESTING_RECORDS_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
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
    // Asked from a second thread: a thread must not try a lock it may hold.
    bool free = false;
    std::thread([&] { free = table_.LockIsFree(); }).join();
    if (!free) held_during_.push_back(during);
  }

  // The A records as node code to text form ("" for an empty entry).
  std::map<std::string, std::string> Table() {
    std::map<std::string, std::string> out;
    for (const auto& [code, held] : table_.Snapshot().a) out[code] = held ? held->String() : "";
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
