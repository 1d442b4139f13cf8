#include "address/ip_checker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "address/ip_probe.h"
#include "base/line_queue.h"
#include "testing/fake_clock.h"
#include "testing/fake_transport.h"
#include "testing/held_sink.h"
#include "testing/log_capture.h"

namespace kiro::address {
namespace {

using testing::FakeTransport;

constexpr int64_t kMinute = 60 * platform::kNanosPerSecond;

// A checker wired to a fake transport, a fake clock as sleeper and a captured
// log. The channel is roomy unless a test asks otherwise, so steps never block.
class CheckerTest : public ::testing::Test {
 protected:
  IpChecker MakeChecker(std::string_view urls, int32_t delay_secs = 60) {
    return IpChecker(
        urls, delay_secs,
        [this](const std::string& url) {
          return getInetIp(transport_, platform::WebProxyRules(), url, platform::IpFamily::kAny,
                           platform::IpFamily::kAny);
        },
        clock_, log_, ch_);
  }

  std::vector<std::string> ProbedUrls() const {
    std::vector<std::string> urls;
    for (const platform::HttpRequest& r : transport_.requests()) urls.push_back(r.url);
    return urls;
  }

  std::vector<std::string> Sent() {
    std::vector<std::string> sent;
    while (ch_.Size() > 0) sent.push_back(*ch_.Receive());
    return sent;
  }

  testing::FakeClock clock_;
  testing::LogCapture capture_;
  Logger log_{clock_, capture_};
  FakeTransport transport_;
  Channel<std::string> ch_{100};
};

// One step of a script: what the current URL answers, and what must follow.
struct Expect {
  const char* url;     // the URL probed
  const char* answer;  // an address body, or nullptr for a refused connection
  bool paused;         // whether a pause of one delay follows
};

TEST_F(CheckerTest, RingRotatesOnFailureAndStaysOnSuccess) {
  IpChecker checker = MakeChecker("http://a/,http://b/,http://c/");
  const Expect script[] = {
      // From the start, N + 1 = 4 failures in a row without a pause ...
      {"http://a/", nullptr, false},
      {"http://b/", nullptr, false},
      {"http://c/", nullptr, false},
      // ... then a pause after every failure, the ring still turning.
      {"http://a/", nullptr, true},
      {"http://b/", nullptr, true},
      // A success pauses and asks the same URL again.
      {"http://c/", "1.2.3.4", true},
      {"http://c/", "1.2.3.4", true},
      // After a success the count starts over.
      {"http://c/", nullptr, false},
      {"http://a/", nullptr, false},
      {"http://b/", nullptr, false},
      {"http://c/", nullptr, true},
      {"http://a/", "1.2.3.4", true},
  };
  for (const Expect& e : script) {
    if (e.answer) {
      transport_.PushResponse(200, e.answer);
    } else {
      transport_.PushError("connection refused");
    }
  }
  int64_t now = clock_.NowNanos();
  for (size_t i = 0; i < std::size(script); ++i) {
    ASSERT_TRUE(checker.Step());
    ASSERT_EQ(transport_.requests().back().url, script[i].url) << "step " << i;
    const int64_t moved = clock_.NowNanos() - now;
    EXPECT_EQ(moved, script[i].paused ? kMinute : 0) << "step " << i;
    now = clock_.NowNanos();
  }
  EXPECT_EQ(capture_.bodies(), (std::vector<std::string>{
                                   "http://a/  connection refused",
                                   "http://b/  connection refused",
                                   "http://c/  connection refused",
                                   "http://a/  connection refused",
                                   "http://b/  connection refused",
                                   "http://c/ 1.2.3.4",
                                   "http://c/  connection refused",
                                   "http://a/  connection refused",
                                   "http://b/  connection refused",
                                   "http://c/  connection refused",
                               }));
  EXPECT_EQ(Sent(), (std::vector<std::string>{"1.2.3.4", "1.2.3.4", "1.2.3.4"}));
}

TEST_F(CheckerTest, LogsEveryChangeAndSendsEverySuccess) {
  IpChecker checker = MakeChecker("http://a/");
  for (const char* body : {"1.2.3.4", "1.2.3.4\r\n", "5.6.7.8", "::ffff:1.2.3.4", "1.2.3.4",
                           "2001:DB8::1", "2001:db8:0::1"}) {
    transport_.PushResponse(200, body);
    ASSERT_TRUE(checker.Step());
  }
  EXPECT_EQ(capture_.bodies(), (std::vector<std::string>{
                                   "http://a/ 1.2.3.4",
                                   "http://a/ 5.6.7.8",
                                   "http://a/ 1.2.3.4",
                                   "http://a/ 2001:db8::1",
                               }));
  EXPECT_EQ(Sent(), (std::vector<std::string>{"1.2.3.4", "1.2.3.4", "5.6.7.8", "1.2.3.4", "1.2.3.4",
                                              "2001:db8::1", "2001:db8::1"}));
  EXPECT_EQ(clock_.sleeps(), std::vector<int64_t>(7, kMinute));
}

TEST_F(CheckerTest, EveryKindOfFailureIsLoggedWithItsText) {
  IpChecker checker = MakeChecker("http://a/,http://b/,http://c/,http://d/", 60);
  transport_.PushResponse(404, "not here");
  transport_.PushResponse(200, "<html>1.2.3.4</html>\n");
  transport_.PushResponse(200, "");
  transport_.PushError("dial tcp: lookup d: no such host");
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(checker.Step());
  EXPECT_EQ(capture_.bodies(), (std::vector<std::string>{
                                   "http://a/  StatusCode=404",
                                   "http://b/  InvalidIp:<html>1.2.3.4</html>",
                                   "http://c/  InvalidIp:",
                                   "http://d/  dial tcp: lookup d: no such host",
                               }));
  EXPECT_TRUE(Sent().empty());
}

// The request goes with the URL's user information; the log shows it as ***.
TEST_F(CheckerTest, LogsEchoUrlsWithoutTheirUserInformation) {
  IpChecker checker = MakeChecker("http://alice:S3cretPw@a/myip.php,http://bob@[2001:db8::1]/ip");
  transport_.PushError("connection refused");
  transport_.PushResponse(200, "1.2.3.4");
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(checker.Step());
  EXPECT_EQ(ProbedUrls(), (std::vector<std::string>{"http://alice:S3cretPw@a/myip.php",
                                                    "http://bob@[2001:db8::1]/ip"}));
  EXPECT_EQ(capture_.bodies(), (std::vector<std::string>{
                                   "http://***@a/myip.php  connection refused",
                                   "http://***@[2001:db8::1]/ip 1.2.3.4",
                               }));
}

TEST_F(CheckerTest, SameAddressAfterFailuresIsSentButNotLogged) {
  IpChecker checker = MakeChecker("http://a/,http://b/");
  transport_.PushResponse(200, "1.2.3.4");
  transport_.PushError("timeout");
  transport_.PushError("timeout");
  transport_.PushResponse(200, "1.2.3.4");
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(checker.Step());
  EXPECT_EQ(ProbedUrls(),
            (std::vector<std::string>{"http://a/", "http://a/", "http://b/", "http://a/"}));
  EXPECT_EQ(capture_.bodies(), (std::vector<std::string>{
                                   "http://a/ 1.2.3.4",
                                   "http://a/  timeout",
                                   "http://b/  timeout",
                               }));
  EXPECT_EQ(Sent(), (std::vector<std::string>{"1.2.3.4", "1.2.3.4"}));
}

TEST_F(CheckerTest, GoesOnWhileItsLogStalls) {
  testing::HeldSink stalled;  // a standard error that nobody reads
  LineQueue queue(size_t{4} * 1024);
  Logger log(clock_, queue.AddDestination(
                         stalled, [](uint64_t n) { return "dropped " + std::to_string(n); }));
  IpChecker checker(
      "http://a/", 0,
      [this](const std::string& url) {
        return getInetIp(transport_, platform::WebProxyRules(), url, platform::IpFamily::kAny,
                         platform::IpFamily::kAny);
      },
      clock_, log, ch_);
  // Every answer differs from the one before, so every probe logs a line.
  int answers = 0;  // the responder is copied for each request
  transport_.set_responder([&answers](const platform::HttpRequest&) {
    return testing::FakeTransport::Answer(
        FakeTransport::Response(200, ++answers % 2 ? "192.0.2.1" : "192.0.2.2"));
  });
  std::future<void> steps = std::async(std::launch::async, [&] {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(checker.Step());
  });
  ASSERT_EQ(steps.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(Sent().size(), 100u);

  stalled.Open();
  ASSERT_TRUE(queue.Flush(10'000));
  const std::vector<std::string> lines = stalled.lines();
  ASSERT_GE(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0].substr(20), "http://a/ 192.0.2.1\n");
  EXPECT_EQ(lines.back(), "dropped " + std::to_string(100 - (lines.size() - 1)));
}

// The updater is inside a long API call and takes nothing: the checker goes
// on probing and pausing, each new address replacing the one not taken yet,
// so that the updater finds the newest when it comes back.
TEST_F(CheckerTest, ProbingGoesOnWhileNobodyTakesTheAddresses) {
  Channel<std::string> ch(1);
  const std::vector<std::string> answers = {"192.0.2.1", "192.0.2.2", "192.0.2.3"};
  size_t probes = 0;
  IpChecker checker(
      "http://a/", 60,
      [&](const std::string&) -> Result<std::string> { return answers[probes++ % answers.size()]; },
      clock_, log_, ch);
  ASSERT_TRUE(ch.Send("9.9.9.9"));  // the address before, not taken yet
  std::promise<void> stepped;
  std::thread task([&] {
    for (size_t i = 0; i < answers.size(); ++i) {
      if (!checker.Step()) return;
    }
    stepped.set_value();
  });
  const bool waited =
      stepped.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready;
  EXPECT_FALSE(waited) << "the checker waited for the updater";
  if (waited) ch.Close();  // lets the checker go, so that the test ends
  task.join();
  EXPECT_EQ(clock_.sleeps(), std::vector<int64_t>(answers.size(), kMinute));
  EXPECT_EQ(capture_.bodies(),
            (std::vector<std::string>{"http://a/ 192.0.2.1", "http://a/ 192.0.2.2",
                                      "http://a/ 192.0.2.3"}));
  EXPECT_EQ(ch.TryReceive(), std::optional<std::string>("192.0.2.3"));
  EXPECT_EQ(ch.TryReceive(), std::nullopt);
}

TEST_F(CheckerTest, UrlListIsSplitAtEveryCommaAndNothingElse) {
  const struct {
    const char* urls;
    std::vector<std::string> ring;
  } cases[] = {
      {"", {""}},
      {"http://a/,,http://b/", {"http://a/", "", "http://b/"}},
      {"http://a/,", {"http://a/", ""}},
      {" http://a/ ,http://b/", {" http://a/ ", "http://b/"}},
  };
  for (const auto& c : cases) {
    transport_.set_send_failure("bad url");
    IpChecker checker = MakeChecker(c.urls);
    const size_t before = transport_.request_count();
    // Two turns of the ring show its length and order.
    for (size_t i = 0; i < 2 * c.ring.size(); ++i) ASSERT_TRUE(checker.Step());
    std::vector<std::string> probed = ProbedUrls();
    probed.erase(probed.begin(), probed.begin() + static_cast<std::ptrdiff_t>(before));
    std::vector<std::string> want = c.ring;
    want.insert(want.end(), c.ring.begin(), c.ring.end());
    EXPECT_EQ(probed, want) << c.urls;
  }
}

TEST_F(CheckerTest, EmptyUrlFailsThenIsRetriedOncePerDelay) {
  IpChecker checker = MakeChecker("");
  transport_.set_send_failure("unsupported protocol scheme \"\"");
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(checker.Step());
  EXPECT_EQ(clock_.sleeps(), std::vector<int64_t>(3, kMinute));
  EXPECT_EQ(capture_.bodies(), std::vector<std::string>(4, "  unsupported protocol scheme \"\""));
}

TEST_F(CheckerTest, DelayIsWholeSecondsOverTheFull32BitRange) {
  const struct {
    int32_t secs;
    int64_t moved;
  } cases[] = {
      {0, 0},
      {-1, 0},
      {std::numeric_limits<int32_t>::min(), 0},
      {1, platform::kNanosPerSecond},
      {std::numeric_limits<int32_t>::max(), 2'147'483'647LL * platform::kNanosPerSecond},
  };
  for (const auto& c : cases) {
    IpChecker checker = MakeChecker("http://a/", c.secs);
    const int64_t start = clock_.NowNanos();
    transport_.PushResponse(200, "1.2.3.4");
    ASSERT_TRUE(checker.Step());
    EXPECT_EQ(clock_.NowNanos() - start, c.moved) << c.secs;
    for (int i = 0; i < 2; ++i) {
      transport_.PushError("refused");
      ASSERT_TRUE(checker.Step());
    }
    EXPECT_EQ(clock_.NowNanos() - start, 2 * c.moved) << c.secs;
  }
}

TEST_F(CheckerTest, RunLogsStartAndLoopsUntilTheChannelCloses) {
  transport_.set_responder([](const platform::HttpRequest&) -> FakeTransport::Answer {
    return FakeTransport::Response(200, "1.2.3.4\n");
  });
  Channel<std::string> ch(1);
  IpChecker checker(
      "http://a/", 60,
      [this](const std::string& url) {
        return getInetIp(transport_, platform::WebProxyRules(), url, platform::IpFamily::kAny,
                         platform::IpFamily::kAny);
      },
      clock_, log_, ch);
  std::thread task([&] { checker.Run(); });
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ch.Receive(), std::optional<std::string>("1.2.3.4"));
  ch.Close();
  task.join();
  EXPECT_EQ(capture_.bodies(), (std::vector<std::string>{
                                   "Start IpChecker...",
                                   "http://a/ 1.2.3.4",
                                   "Finish IpChecker!",
                               }));
  EXPECT_GE(clock_.sleeps().size(), 3u);
}

TEST_F(CheckerTest, TheIpv6CheckerGoesByItsOwnNameAndSkipsAnswersOfTheOtherFamily) {
  transport_.PushResponse(200, "198.51.100.7\n");
  transport_.set_responder([](const platform::HttpRequest&) -> FakeTransport::Answer {
    return FakeTransport::Response(200, "2001:DB8::7\n");
  });
  Channel<std::string> ch(1);
  IpChecker checker(
      "http://a/,http://b/", 60,
      [this](const std::string& url) {
        return getInetIp(transport_, platform::WebProxyRules(), url, platform::IpFamily::kIpv6,
                         platform::IpFamily::kIpv6);
      },
      clock_, log_, ch, "IpChecker6");
  std::thread task([&] { checker.Run(); });
  EXPECT_EQ(ch.Receive(), std::optional<std::string>("2001:db8::7"));
  ch.Close();
  task.join();
  EXPECT_EQ(capture_.bodies(),
            (std::vector<std::string>{"Start IpChecker6...", "http://a/  InvalidIp:198.51.100.7",
                                      "http://b/ 2001:db8::7", "Finish IpChecker6!"}));
  EXPECT_EQ(transport_.requests()[0].family, platform::IpFamily::kIpv6);
}

}  // namespace
}  // namespace kiro::address
