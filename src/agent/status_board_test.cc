#include "agent/status_board.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "testing/fake_clock.h"
#include "testing/fake_zone.h"
#include "testing/log_capture.h"

namespace kiro {
namespace {

class StatusBoardTest : public ::testing::Test {
 protected:
  testing::FakeClock clock_{1'700'000'000'500'000'000LL};
  std::vector<RecordView> records_;
  std::vector<std::string> written_;
  StatusBoard board_{{{"version", "1.3.12"}, {"zone", "ex\"am\\ple\n"}},
                     clock_,
                     [this] { return records_; },
                     [this](std::string_view text) {
                       written_.emplace_back(text);
                       return Error();
                     }};
};

TEST_F(StatusBoardTest, RendersEveryMetricWithEscapedLabels) {
  records_ = {{"web1.example.com", "A", "198.51.100.7"},
              {"db1.example.com", "A", "203.0.113.1"},
              {"new.example.com", "A", ""}};
  board_.ProbeSucceeded("ipv4", "198.51.100.7");
  clock_.AdvanceSeconds(2);
  board_.PassSucceeded();
  board_.UpdateSent();
  board_.ApiFailed("UpdateDomainRecord", "Throttling.User");
  board_.ApiFailed("UpdateDomainRecord", "Throttling.User");
  board_.ApiFailed("AddDomainRecord", "Forbidden.RAM");
  board_.SetClockOffset(-1.25);
  board_.RecordOutcome("db1.example.com", "A", "DescribeSubDomainRecords", "Forbidden.RAM");
  EXPECT_EQ(board_.Render(),
            "# HELP kiro_build_info The running build; always 1.\n"
            "# TYPE kiro_build_info gauge\n"
            "kiro_build_info{version=\"1.3.12\",zone=\"ex\\\"am\\\\ple\\n\"} 1\n"
            "# HELP kiro_last_probe_success_timestamp_seconds Unix time of the last probe that "
            "gave an address; 0 before the first.\n"
            "# TYPE kiro_last_probe_success_timestamp_seconds gauge\n"
            "kiro_last_probe_success_timestamp_seconds 1700000000.500\n"
            "# HELP kiro_last_pass_success_timestamp_seconds Unix time of the last pass that "
            "found every node record; 0 before the first.\n"
            "# TYPE kiro_last_pass_success_timestamp_seconds gauge\n"
            "kiro_last_pass_success_timestamp_seconds 1700000002.500\n"
            "# HELP kiro_public_address_info The public address per family as last probed; "
            "always 1.\n"
            "# TYPE kiro_public_address_info gauge\n"
            "kiro_public_address_info{family=\"ipv4\",address=\"198.51.100.7\"} 1\n"
            "# HELP kiro_record_current 1 when the node record holds the current public address "
            "of its family, else 0.\n"
            "# TYPE kiro_record_current gauge\n"
            "kiro_record_current{record=\"web1.example.com\",type=\"A\"} 1\n"
            "kiro_record_current{record=\"db1.example.com\",type=\"A\"} 0\n"
            "kiro_record_current{record=\"new.example.com\",type=\"A\"} 0\n"
            "# HELP kiro_record_error_info The error code of the last failed call about the node "
            "record, per action, while that call has not succeeded since; always 1.\n"
            "# TYPE kiro_record_error_info gauge\n"
            "kiro_record_error_info{record=\"db1.example.com\",type=\"A\",action="
            "\"DescribeSubDomainRecords\",code=\"Forbidden.RAM\"} 1\n"
            "# HELP kiro_updates_sent_total Record updates the service accepted.\n"
            "# TYPE kiro_updates_sent_total counter\n"
            "kiro_updates_sent_total 1\n"
            "# HELP kiro_api_errors_total Failed API calls by action and error code.\n"
            "# TYPE kiro_api_errors_total counter\n"
            "kiro_api_errors_total{action=\"AddDomainRecord\",code=\"Forbidden.RAM\"} 1\n"
            "kiro_api_errors_total{action=\"UpdateDomainRecord\",code=\"Throttling.User\"} 2\n"
            "# HELP kiro_throttled_calls_total API calls the service throttled.\n"
            "# TYPE kiro_throttled_calls_total counter\n"
            "kiro_throttled_calls_total 2\n"
            "# HELP kiro_clock_offset_seconds The service's clock minus this machine's, as last "
            "measured; 0 when not measured.\n"
            "# TYPE kiro_clock_offset_seconds gauge\n"
            "kiro_clock_offset_seconds -1.25\n");
}

// With -iface or -iface6 the file names the interface each family reads;
// an echo ring's file keeps its metrics as they were (above).
TEST_F(StatusBoardTest, ShowsTheInterfaceAFamilyReads) {
  board_.SetAddressSource("ipv6", "iface:eth0");
  board_.SetAddressSource("ipv4", "iface:we\"ird");
  board_.ProbeSucceeded("ipv6", "2001:db8::1");
  const std::string text = board_.Render();
  EXPECT_NE(text.find("kiro_public_address_info{family=\"ipv6\",address=\"2001:db8::1\"} 1\n"
                      "# HELP kiro_address_source_info The network interface each family's "
                      "address is read from (-iface, -iface6); always 1.\n"
                      "# TYPE kiro_address_source_info gauge\n"
                      "kiro_address_source_info{family=\"ipv4\",source=\"iface:we\\\"ird\"} 1\n"
                      "kiro_address_source_info{family=\"ipv6\",source=\"iface:eth0\"} 1\n"
                      "# HELP kiro_record_current "),
            std::string::npos)
      << text;
}

TEST_F(StatusBoardTest, CountsNotificationsPerChannelOnlyWhenThereAreAny) {
  EXPECT_EQ(board_.Render().find("kiro_notifications"), std::string::npos);
  board_.SetNotifyChannels({"hook", "webhook"});
  board_.NotificationOutcome("webhook", true);
  board_.NotificationOutcome("webhook", true);
  board_.NotificationOutcome("webhook", false);
  const std::string text = board_.Render();
  EXPECT_NE(text.find("# TYPE kiro_notifications_delivered_total counter\n"
                      "kiro_notifications_delivered_total{channel=\"hook\"} 0\n"
                      "kiro_notifications_delivered_total{channel=\"webhook\"} 2\n"
                      "# HELP kiro_notifications_failed_total Events a notification channel gave "
                      "up on, per channel.\n"
                      "# TYPE kiro_notifications_failed_total counter\n"
                      "kiro_notifications_failed_total{channel=\"hook\"} 0\n"
                      "kiro_notifications_failed_total{channel=\"webhook\"} 1\n"),
            std::string::npos)
      << text;
}

// With -u the file ends with the self-updater's state as it is at each
// write; without it the file is as above.
TEST_F(StatusBoardTest, ShowsTheProbationAndRollbacksWithTheSelfUpdater) {
  const std::string without = board_.Render();
  UpdateView view{.on_probation = true, .rollbacks = 0};
  board_.ShowUpdate([&view] { return view; });
  const std::string tail =
      "# HELP kiro_update_probation 1 while the running build is on probation after a "
      "self-update, else 0.\n"
      "# TYPE kiro_update_probation gauge\n"
      "kiro_update_probation 1\n"
      "# HELP kiro_update_rollbacks_total New builds rolled back in the executable's folder.\n"
      "# TYPE kiro_update_rollbacks_total counter\n"
      "kiro_update_rollbacks_total 0\n";
  EXPECT_EQ(board_.Render(), without + tail);
  view = UpdateView{.on_probation = false, .rollbacks = 2};
  const std::string text = board_.Render();
  EXPECT_NE(text.find("\nkiro_update_probation 0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nkiro_update_rollbacks_total 2\n"), std::string::npos) << text;
}

TEST_F(StatusBoardTest, EveryRecordOperationIsCountedAndWritesTheFile) {
  testing::FakeZone zone("example.com");
  testing::LogCapture sink;
  Logger log(clock_, sink);
  ReportingRecordService service(zone, board_, log);
  records::DnsRec rec{.Type = "A", .RR = "web1", .Val = "198.51.100.7", .Dom = "example.com"};
  ASSERT_TRUE(service.DnsAddRec(rec).ok());
  ASSERT_TRUE(service.DnsList("example.com", 1).ok());
  ASSERT_TRUE(service.DnsUpdate(rec).ok());
  zone.set_update_failure(Error::ApiClient("", "connection reset"));
  EXPECT_FALSE(service.DnsUpdate(rec).ok());
  zone.set_list_failure(Error::Plain("timed out"));
  EXPECT_FALSE(service.DnsList("example.com", 2).ok());
  ASSERT_EQ(written_.size(), 5U);
  const std::string& last = written_.back();
  EXPECT_NE(last.find("kiro_updates_sent_total 1\n"), std::string::npos);
  // A listing alone is no pass: only the synchroniser tells of a complete one.
  EXPECT_NE(last.find("kiro_last_pass_success_timestamp_seconds 0.000\n"), std::string::npos);
  EXPECT_NE(last.find("kiro_record_error_info{record=\"web1.example.com\",type=\"A\",action="
                      "\"UpdateDomainRecord\",code=\"SDK.ClientError\"} 1\n"),
            std::string::npos);
  EXPECT_NE(last.find("{action=\"UpdateDomainRecord\",code=\"SDK.ClientError\"} 1\n"),
            std::string::npos);
  EXPECT_NE(last.find("{action=\"DescribeDomainRecords\",code=\"SDK.ClientError\"} 1\n"),
            std::string::npos);
  EXPECT_NE(last.find("kiro_throttled_calls_total 0\n"), std::string::npos);

  // A failing lookup shows until a lookup succeeds; an update that goes
  // through clears every failure of its record.
  zone.set_update_failure(Error());
  zone.set_lookup_failure_for("web1", Error::Plain("refused"));
  EXPECT_FALSE(service.DnsLookup("example.com", "web1", true).ok());
  const auto failing = [this](const std::string& action, const std::string& type) {
    return written_.back().find("kiro_record_error_info{record=\"web1.example.com\",type=\"" +
                                type + "\",action=\"" + action + "\"") != std::string::npos;
  };
  EXPECT_TRUE(failing("DescribeSubDomainRecords", "A"));
  EXPECT_TRUE(failing("DescribeSubDomainRecords", "AAAA"));
  EXPECT_TRUE(failing("UpdateDomainRecord", "A"));
  ASSERT_TRUE(service.DnsUpdate(rec).ok());
  EXPECT_FALSE(failing("DescribeSubDomainRecords", "A"));
  EXPECT_FALSE(failing("UpdateDomainRecord", "A"));
  EXPECT_TRUE(failing("DescribeSubDomainRecords", "AAAA"));
  zone.set_lookup_failure_for("web1", Error());
  ASSERT_TRUE(service.DnsLookup("example.com", "web1", true).ok());
  EXPECT_EQ(written_.back().find("kiro_record_error_info{"), std::string::npos);
}

// What one write of the file carried, and whether a write ever carried an
// older snapshot than the one before it.
class WrittenSequence {
 public:
  void Take(std::string_view text) EXCLUDES(mu_) {
    const std::string_view name = "\nkiro_updates_sent_total ";
    const size_t at = text.find(name) + name.size();
    const uint64_t sent = std::stoull(std::string(text.substr(at, text.find('\n', at) - at)));
    // A write takes a while: room for another thread's write to come first.
    std::this_thread::yield();
    const MutexLock lock(mu_);
    if (sent < last_) ++backwards_;
    last_ = std::max(last_, sent);
  }
  uint64_t last() EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    return last_;
  }
  int backwards() EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    return backwards_;
  }

 private:
  Mutex mu_;
  uint64_t last_ GUARDED_BY(mu_) = 0;
  int backwards_ GUARDED_BY(mu_) = 0;
};

// The tasks write the file after every probe and every API call, several at
// once: each write carries a snapshot at least as new as the one before, so
// the file never goes back to an older state.
TEST(StatusBoardWrites, ALaterWriteNeverCarriesAnOlderSnapshot) {
  testing::FakeClock clock;
  WrittenSequence written;
  std::vector<RecordView> records = {{"web1.example.com", "A", "198.51.100.7"}};
  StatusBoard board(
      {{"version", "1.3.12"}}, clock, [&records] { return records; },
      [&written](std::string_view text) {
        written.Take(text);
        return Error();
      });
  constexpr int kThreads = 4;
  constexpr int kWrites = 2000;
  std::vector<std::thread> tasks;
  tasks.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    tasks.emplace_back([&board] {
      for (int i = 0; i < kWrites; ++i) {
        board.UpdateSent();
        EXPECT_TRUE(board.Write().ok());
      }
    });
  }
  for (std::thread& task : tasks) task.join();
  EXPECT_EQ(written.backwards(), 0);
  EXPECT_EQ(written.last(), uint64_t{kThreads} * kWrites);
}

}  // namespace
}  // namespace kiro
