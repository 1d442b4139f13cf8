// The kernel's own report of interfaces and addresses, read in a network
// namespace that the test makes: a veth pair whose ends hold a stable, a
// deprecated, a temporary, a tentative and a duplicate address, and the
// notice of a change as the kernel gives it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "platform/address_watch.h"
#include "platform/net_interface.h"
#include "testing/network_namespace.h"

namespace kiro::platform {
namespace {

constexpr auto kBound = std::chrono::seconds(20);

std::string Text(const InterfaceAddress& a) {
  char text[64];
  if (a.bytes[10] == 0xFF && a.bytes[11] == 0xFF && a.bytes[0] == 0) {
    (void)std::snprintf(text, sizeof text, "%d.%d.%d.%d", a.bytes[12], a.bytes[13], a.bytes[14],
                        a.bytes[15]);
    return text;
  }
  std::string out;
  for (int i = 0; i < 16; i += 2) {
    (void)std::snprintf(text, sizeof text, "%s%x", i == 0 ? "" : ":",
                        a.bytes[i] << 8 | a.bytes[i + 1]);
    out += text;
  }
  return out;
}

const NetInterface* Find(const std::vector<NetInterface>& all, const std::string& name) {
  for (const NetInterface& link : all) {
    if (link.name == name) return &link;
  }
  return nullptr;
}

// The interfaces as read in the namespace, once `ready` holds or after the
// bound.
std::vector<NetInterface> ReadWhen(
    testing::NetworkNamespace& ns,
    const std::function<bool(const std::vector<NetInterface>&)>& ready) {
  std::vector<NetInterface> read;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  do {
    ns.Run([&] {
      Result<std::vector<NetInterface>> got = ReadNetInterfaces();
      ASSERT_TRUE(got.ok()) << got.error().Text();
      read = std::move(got.value());
    });
    if (ready(read)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  return read;
}

class NetInterfaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::unique_ptr<testing::NetworkNamespace>> ns = testing::NetworkNamespace::Create();
    if (!ns.ok()) GTEST_SKIP() << ns.error().Text();
    ns_ = std::move(ns.value());
  }

  void Sh(const std::string& command) {
    const Error err = ns_->Shell(command);
    ASSERT_TRUE(err.ok()) << err.Text();
  }

  std::unique_ptr<testing::NetworkNamespace> ns_;
};

TEST_F(NetInterfaceTest, ReportsEachAddressWithItsState) {
  // v0: no duplicate address detection, temporary addresses made from the
  // mngtmpaddr prefix. v1: detection so slow that an address stays
  // tentative, but quick to find an address v0 holds already.
  for (const char* command : {
           "ip link add v0 type veth peer name v1",
           "ip link add v8 type veth peer name v9",
           "echo 0 > /proc/sys/net/ipv6/conf/v0/accept_dad",
           "echo 2 > /proc/sys/net/ipv6/conf/v0/use_tempaddr",
           "echo 3600000 > /proc/sys/net/ipv6/neigh/v1/retrans_time_ms",
           "ip link set v0 up",
           "ip link set v1 up",
           "ip link set v8 up",
           "ip addr add 198.51.100.7/24 dev v0",
           "ip -6 addr add 2001:db8:1::1/64 dev v0 mngtmpaddr valid_lft 3600 preferred_lft 1800",
           "ip -6 addr add 2001:db8:2::1/64 dev v0 preferred_lft 0",
           "ip -6 addr add 2001:db8:3::1/64 dev v0",
           "ip -6 addr add 2001:db8:4::1/64 dev v1",
           "ip -6 addr add 2001:db8:3::1/64 dev v1",
       }) {
    Sh(command);
  }
  const auto state = [](const std::vector<NetInterface>& all) {
    std::vector<std::string> out;
    for (const char* name : {"v0", "v1", "v8", "v9"}) {
      const NetInterface* link = Find(all, name);
      if (link == nullptr) continue;
      out.push_back(std::string(name) + (link->up ? " up" : " down") +
                    (link->carrier ? " carrier" : ""));
      for (const InterfaceAddress& a : link->addresses) {
        if (a.bytes[0] == 0xFE) continue;  // link-local: not of this test
        std::string line = " " + Text(a);
        // The temporary address's suffix is random: shown by its prefix.
        if (a.temporary) line = " 2001:db8:1:0:<random>";
        if (a.temporary) line += " temporary";
        if (a.deprecated) line += " deprecated";
        if (a.tentative) line += " tentative";
        if (a.duplicate) line += " duplicate";
        if (a.preferred_secs == kForeverSecs) {
          line += " forever";
        } else if (a.preferred_secs > 1700 && a.preferred_secs <= 1800) {
          line += " 1800s";
        } else {
          line += " " + std::to_string(a.preferred_secs) + "s";
        }
        out.push_back(line);
      }
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> want = {
      " 198.51.100.7 forever",
      " 2001:db8:1:0:0:0:0:1 1800s",
      " 2001:db8:1:0:<random> temporary 1800s",
      " 2001:db8:2:0:0:0:0:1 deprecated 0s",
      " 2001:db8:3:0:0:0:0:1 forever",
      " 2001:db8:3:0:0:0:0:1 tentative duplicate forever",
      " 2001:db8:4:0:0:0:0:1 tentative forever",
      "v0 up carrier",
      "v1 up carrier",
      "v8 up",
      "v9 down",
  };
  std::vector<std::string> got;
  ReadWhen(*ns_, [&](const std::vector<NetInterface>& all) {
    got = state(all);
    return got == want;
  });
  EXPECT_EQ(got, want);
}

TEST_F(NetInterfaceTest, TheWatchTellsOfANewAddressAtOnce) {
  Sh("ip link add v0 type veth peer name v1");
  Sh("ip link set v0 up");
  Mutex mu;
  CondVar changed;
  int notices = 0;
  std::unique_ptr<AddressWatch> watch;
  ns_->Run([&] {
    Result<std::unique_ptr<AddressWatch>> started = AddressWatch::Start([&] {
      const MutexLock lock(mu);
      ++notices;
      changed.NotifyAll();
    });
    ASSERT_TRUE(started.ok()) << started.error().Text();
    watch = std::move(started.value());
  });
  ASSERT_NE(watch, nullptr);
  Sh("ip addr add 203.0.113.7/24 dev v0");
  {
    const MutexLock lock(mu);
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (notices == 0 && changed.WaitUntil(mu, deadline)) {
    }
    EXPECT_GT(notices, 0);
  }
}

}  // namespace
}  // namespace kiro::platform
