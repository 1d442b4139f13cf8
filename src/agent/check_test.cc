#include "agent/check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_clock.h"
#include "testing/fake_random.h"
#include "testing/fake_zone.h"
#include "testing/log_capture.h"

namespace kiro {
namespace {

using Strings = std::vector<std::string>;

constexpr char kZone[] = "example.com";
constexpr char kDownFault[] =
    "fault echo http://down/ could not be asked: check the URL, the network and the proxy "
    "variables";

// Echo URLs: "http://down/" fails, any other answers 198.51.100.7 (the IPv6
// ring: 2001:db8::7). Every URL asked is noted.
class CheckTest : public ::testing::Test {
 protected:
  int Run(const std::string& nid, const std::string& urls, const std::string& urls6 = "",
          bool ask_update = false) {
    return RunCheck(CheckSettings{nid, kZone, urls, urls6, ask_update},
                    CheckDeps{.key_error = key_error_,
                              .probe = probe_,
                              .probe6 = probe6_,
                              .endpoint = [this]() -> Result<std::string> {
                                ++endpoints_;
                                return std::string("alidns.example");
                              },
                              .service = zone_,
                              .clock_offset = [this] { return std::optional<int64_t>(offset_); },
                              .ask_update =
                                  [this] {
                                    ++updates_;
                                    return UpdateFinding{
                                        .url = "http://u/kiro",
                                        .state = UpdateFinding::State::kNotNewer,
                                        .last_modified = "Mon, 01 Jan 2024 10:00:00 GMT",
                                        .length = 0,
                                        .detail = "",
                                        .key_error = Error()};
                                  },
                              .clock = clock_,
                              .random = random_,
                              .log = log_},
                    out_);
  }

  Strings Ops() const {
    Strings ops;
    for (const testing::FakeZone::Call& c : zone_.calls()) ops.push_back(c.op);
    return ops;
  }
  Strings Plan() const {
    Strings lines;
    for (std::string line : out_.lines()) {
      EXPECT_EQ(line.back(), '\n');
      line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  Error key_error_;
  int64_t offset_ = 0;
  int endpoints_ = 0;
  int updates_ = 0;
  Strings asked_;
  address::Probe probe_ = [this](const std::string& url) -> Result<std::string> {
    asked_.push_back(url);
    if (url == "http://down/") return Error::Plain("connection refused");
    return std::string("198.51.100.7");
  };
  address::Probe probe6_ = [this](const std::string& url) -> Result<std::string> {
    asked_.push_back("6 " + url);
    return std::string("2001:db8::7");
  };
  testing::FakeZone zone_{kZone};
  testing::FakeClock clock_;
  testing::FakeRandom random_;
  testing::LogCapture sink_;
  Logger log_{clock_, sink_};
  testing::LogCapture out_;
};

TEST_F(CheckTest, ARoundThatWouldChangeRecordsOnlyReads) {
  const std::string web1 = zone_.Put("A", "web1", "203.0.113.10");
  zone_.Put("TXT", "db1", "v=spf1 -all");
  EXPECT_EQ(Run("web1,db1", "http://echo/,http://down/", "http://echo6/"), kCheckProceeds);
  EXPECT_EQ(Plan(),
            (Strings{kCheckReadOnlyLine, "echo http://echo/ 198.51.100.7",
                     "echo http://down/ failed: connection refused",
                     "echo6 http://echo6/ 2001:db8::7", "endpoint alidns.example", "clock 0 s",
                     "record web1.example.com A update 203.0.113.10 -> 198.51.100.7",
                     "record web1.example.com AAAA create 2001:db8::7",
                     "record db1.example.com A create 198.51.100.7",
                     "record db1.example.com AAAA create 2001:db8::7", kDownFault,
                     "check: a run could proceed"}));
  // Every URL of each ring, though the first answered; the zone read once.
  EXPECT_EQ(asked_, (Strings{"http://echo/", "http://down/", "6 http://echo6/"}));
  EXPECT_EQ(Ops(), Strings{"DnsList"});
  EXPECT_EQ(zone_.records().size(), 2U);
  EXPECT_EQ(endpoints_, 1);
  EXPECT_EQ(updates_, 0);
  // The log keeps its usual lines.
  EXPECT_EQ(
      sink_.bodies(),
      (Strings{"http://echo/ 198.51.100.7", "http://down/  connection refused",
               "http://echo6/ 2001:db8::7", "web1.example.com[" + web1 + ",A]:203.0.113.10"}));
}

TEST_F(CheckTest, WithoutAKeyPairOnlyTheEchoAndTheUpdateServerAreAsked) {
  key_error_ = Error::Plain("kiro: no access key pair: set ...");
  EXPECT_EQ(Run("web1", "http://echo/", "", true), kCheckFails);
  EXPECT_TRUE(Ops().empty());
  EXPECT_EQ(endpoints_, 0);
  EXPECT_EQ(asked_, Strings{"http://echo/"});
  EXPECT_EQ(updates_, 1);
  const Strings plan = Plan();
  EXPECT_EQ(plan[plan.size() - 3],
            "update http://u/kiro not newer: Last-Modified Mon, 01 Jan 2024 10:00:00 GMT");
  EXPECT_EQ(plan[plan.size() - 2], "fault no access key pair: set ...");
  EXPECT_EQ(plan.back(), "check: a run would fail");
}

// A failure that every later call would meet ends the lookups at once,
// whatever the number of node codes: each code is told as not looked up.
TEST_F(CheckTest, NoAnswerEndsTheLookupsAndEveryCodeSaysSo) {
  // More pages than codes: the codes are looked up.
  for (int i = 0; i < 4150; ++i) zone_.Put("TXT", "filler" + std::to_string(i), "x");
  zone_.set_lookup_failure(Error::ApiClient("SDK.TimeoutError", "timed out"));
  std::string nid;
  for (int i = 0; i < 40; ++i) nid += (nid.empty() ? "n" : ",n") + std::to_string(i);
  EXPECT_EQ(Run(nid, "http://echo/"), kCheckFails);
  EXPECT_EQ(Ops(), (Strings{"DnsList", "DnsLookup"}));
  const Strings plan = Plan();
  int cannot = 0;
  for (const std::string& line : plan) {
    if (line.find(" A cannot: its lookup failed (SDK.TimeoutError)") != std::string::npos) ++cannot;
  }
  EXPECT_EQ(cannot, 40);
  EXPECT_EQ(plan[plan.size() - 2],
            "fault the lookups of n0.example.com and 39 more failed (SDK.TimeoutError): the DNS "
            "API did not answer; check the network, the proxy variables and KIRO_API_ENDPOINT");
}

}  // namespace
}  // namespace kiro
