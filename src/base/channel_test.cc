#include "base/channel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

namespace kiro {
namespace {

TEST(ChannelSendLatest, NeverWaitsAndKeepsTheNewestValues) {
  Channel<std::string> ch(2);
  for (const char* value : {"a", "b", "c", "d"}) EXPECT_TRUE(ch.SendLatest(value));
  EXPECT_EQ(ch.Size(), 2U);
  EXPECT_EQ(ch.Receive(), std::optional<std::string>("c"));
  EXPECT_EQ(ch.Receive(), std::optional<std::string>("d"));

  // A waiting receiver is woken.
  std::thread sender([&ch] { EXPECT_TRUE(ch.SendLatest("e")); });
  EXPECT_EQ(ch.Receive(), std::optional<std::string>("e"));
  sender.join();

  ch.Close();
  EXPECT_FALSE(ch.SendLatest("f"));
  EXPECT_EQ(ch.Receive(), std::nullopt);
}

}  // namespace
}  // namespace kiro
