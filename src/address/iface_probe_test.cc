#include "address/iface_probe.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/mutex.h"
#include "platform/wakeable_sleeper.h"
#include "testing/fake_clock.h"
#include "testing/log_capture.h"

namespace kiro::address {
namespace {

platform::InterfaceAddress Addr(const char* text, bool temporary = false) {
  platform::InterfaceAddress a;
  a.bytes = ParseIp(text)->bytes;
  a.temporary = temporary;
  return a;
}

// What the system reports, changed by the test while a probe may read it.
class FakeInterfaces {
 public:
  void Set(std::vector<platform::NetInterface> interfaces) EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    interfaces_ = std::move(interfaces);
  }
  void Fail(std::string why) EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    failure_ = std::move(why);
  }
  int reads() EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    return reads_;
  }
  ReadInterfaces Reader() {
    return [this]() -> Result<std::vector<platform::NetInterface>> {
      const MutexLock lock(mu_);
      ++reads_;
      if (!failure_.empty()) return Error::Plain(failure_);
      return interfaces_;
    };
  }

 private:
  Mutex mu_;
  std::vector<platform::NetInterface> interfaces_ GUARDED_BY(mu_);
  std::string failure_ GUARDED_BY(mu_);
  int reads_ GUARDED_BY(mu_) = 0;
};

platform::NetInterface Eth0(std::vector<platform::InterfaceAddress> addresses) {
  return platform::NetInterface{"eth0", "", true, true, std::move(addresses)};
}

TEST(InterfaceProbe, ReadsTheInterfaceEachTimeAndFailsLikeAnEcho) {
  FakeInterfaces system;
  system.Set({Eth0({Addr("2001:db8:1::1"), Addr("203.0.113.7")})});
  const Probe probe = InterfaceProbe(system.Reader(), "eth0", platform::IpFamily::kIpv6);
  Result<std::string> probed = probe(InterfaceLabel("eth0"));
  ASSERT_TRUE(probed.ok()) << probed.error().Text();
  EXPECT_EQ(probed.value(), "2001:db8:1::1");

  system.Set({Eth0({Addr("fe80::1")})});
  probed = probe(InterfaceLabel("eth0"));
  ASSERT_FALSE(probed.ok());
  EXPECT_EQ(probed.error().Text(), "no usable address: only link-local fe80::1");

  system.Fail("netlink socket: Permission denied");
  probed = probe(InterfaceLabel("eth0"));
  ASSERT_FALSE(probed.ok());
  EXPECT_EQ(probed.error().Text(), "netlink socket: Permission denied");
  EXPECT_EQ(system.reads(), 3);
  EXPECT_EQ(InterfaceLabel("a\nb"), "iface:a\\nb");
}

// The checker of an interface pauses for an hour, and a notice of a change
// ends the pause: the new address is read and handed on at once.
TEST(InterfaceProbe, ANoticeEndsTheCheckersPause) {
  FakeInterfaces system;
  system.Set({Eth0({Addr("2001:db8:1::1")})});
  testing::FakeClock clock;
  testing::LogCapture sink;
  Logger log(clock, sink);
  Channel<std::string> ch(1);
  platform::WakeableSleeper sleeper;
  std::thread checker([&] {
    StartIpChecker(InterfaceLabel("eth0"), 3600,
                   InterfaceProbe(system.Reader(), "eth0", platform::IpFamily::kIpv6), sleeper, log,
                   ch);
  });
  EXPECT_EQ(ch.Receive(), "2001:db8:1::1");

  platform::InterfaceAddress old_prefix = Addr("2001:db8:1::1");
  old_prefix.deprecated = true;
  system.Set({Eth0({old_prefix, Addr("2001:db8:2::1")})});
  sleeper.Wake();
  EXPECT_EQ(ch.Receive(), "2001:db8:2::1");
  ch.Close();
  sleeper.Wake();
  checker.join();

  const std::vector<std::string> lines = sink.bodies();
  EXPECT_EQ(lines, (std::vector<std::string>{"Start IpChecker...", "iface:eth0 2001:db8:1::1",
                                             "iface:eth0 2001:db8:2::1", "Finish IpChecker!"}));
}

TEST(NotingTemporaryAnswers, OneLinePerChangeToATemporaryAddressOfThisMachine) {
  FakeInterfaces system;
  system.Set(
      {platform::NetInterface{"lo", "", true, true, {Addr("::1")}},
       Eth0({Addr("2001:db8:1::1"), Addr("2001:db8:1::5e", true), Addr("2001:db8:1::5f", true)}),
       platform::NetInterface{"Wi-Fi 2", "", true, true, {Addr("2001:db8:7::5e", true)}}});
  testing::FakeClock clock;
  testing::LogCapture sink;
  Logger log(clock, sink);
  std::string answer;
  const Probe probe = NotingTemporaryAnswers(
      [&answer](const std::string&) -> Result<std::string> {
        if (answer.empty()) return Error::Plain("StatusCode=502");
        return answer;
      },
      system.Reader(), log);
  const auto note = [](const std::string& address, const std::string& name,
                       const std::string& argument) {
    return "IPv6: the echo answered " + address + ", a temporary (privacy) address of " + name +
           " that the system replaces about daily; -iface6 " + argument +
           " keeps the AAAA records at its stable address";
  };

  std::vector<std::string> want;
  for (const auto& [given, line] : std::vector<std::pair<std::string, std::string>>{
           {"2001:db8:1::5e", note("2001:db8:1::5e", "eth0", "eth0")},
           {"2001:db8:1::5e", ""},  // the same answer again: no line
           {"", ""},                // a failure between does not count as a change
           {"2001:db8:1::5e", ""},
           {"2001:db8:1::1", ""},  // the stable address
           {"2001:db8:1::5f", note("2001:db8:1::5f", "eth0", "eth0")},
           {"2001:db8:7::5e", note("2001:db8:7::5e", "Wi-Fi 2", "\"Wi-Fi 2\"")},
           {"2001:db8:1::5e", note("2001:db8:1::5e", "eth0", "eth0")},
       }) {
    answer = given;
    const Result<std::string> probed = probe("http://echo6/");
    EXPECT_EQ(probed.ok() ? probed.value() : "", given);
    if (!line.empty()) want.push_back(line);
  }
  EXPECT_EQ(sink.bodies(), want);
  EXPECT_EQ(system.reads(), 5) << "read only when the answer changes";

  system.Fail("no interfaces here");
  answer = "2001:db8:1::5f";
  EXPECT_TRUE(probe("http://echo6/").ok());
  EXPECT_EQ(sink.bodies(), want) << "a failed read says nothing";
}

}  // namespace
}  // namespace kiro::address
