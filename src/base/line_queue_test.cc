#include "base/line_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "testing/held_sink.h"

namespace kiro {
namespace {

using testing::HeldSink;

std::string Note(uint64_t dropped) { return "dropped " + std::to_string(dropped); }

// Fixed-width lines, so that every line costs the same in the queue.
std::string Numbered(int i) {
  char text[16];
  (void)std::snprintf(text, sizeof text, "line %03d", i);
  return text;
}

constexpr size_t kLineCost = 8 + LineQueue::kLineOverhead;

std::vector<std::string> NumberedRange(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i < to; ++i) out.push_back(Numbered(i));
  return out;
}

TEST(LineQueue, WritersGoOnWhileTheDestinationStalls) {
  HeldSink held;
  HeldSink other;
  other.Open();
  LineQueue queue(10 * kLineCost);
  LineSink& sink = queue.AddDestination(held, Note);
  LineSink& other_sink = queue.AddDestination(other, Note);

  sink.Write(Numbered(0));
  ASSERT_TRUE(held.AwaitHeld(0));
  // The writer holds line 0 (it still counts against the bound): nine more
  // fit, everything after them is counted and dropped, and no writer waits.
  std::future<void> writers = std::async(std::launch::async, [&] {
    for (int i = 1; i < 100; ++i) sink.Write(Numbered(i));
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 250; ++i) other_sink.Write("other");
      });
    }
    for (std::thread& th : threads) th.join();
  });
  ASSERT_EQ(writers.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(held.lines().empty());
  EXPECT_FALSE(queue.Flush(1));

  held.Open();
  ASSERT_TRUE(queue.Flush(10'000));
  std::vector<std::string> want = NumberedRange(0, 10);
  want.push_back(Note(90));
  EXPECT_EQ(held.lines(), want);
  // The other destination lost its 1000 lines behind the stalled one and is
  // told so, once.
  EXPECT_EQ(other.lines(), std::vector<std::string>{Note(1000)});
}

TEST(LineQueue, TheNoteTakesThePlaceOfTheLostLines) {
  HeldSink held;
  LineQueue queue(10 * kLineCost);
  LineSink& sink = queue.AddDestination(held, Note);

  sink.Write(Numbered(0));
  ASSERT_TRUE(held.AwaitHeld(0));
  for (int i = 1; i < 15; ++i) sink.Write(Numbered(i));  // 10 to 14 are lost
  // Room for the note and one line, while older lines still wait.
  held.Permit(2);
  ASSERT_TRUE(held.AwaitHeld(2));
  sink.Write("after");

  held.Open();
  ASSERT_TRUE(queue.Flush(10'000));
  std::vector<std::string> want = NumberedRange(0, 10);
  want.push_back(Note(5));
  want.push_back("after");
  EXPECT_EQ(held.lines(), want);
}

TEST(LineQueue, ALineLongerThanTheQueueIsCountedToo) {
  HeldSink held;
  held.Open();
  LineQueue queue(kLineCost);
  LineSink& sink = queue.AddDestination(held, Note);
  sink.Write(std::string(kLineCost, 'x'));
  ASSERT_TRUE(queue.Flush(10'000));
  sink.Write("short");
  ASSERT_TRUE(queue.Flush(10'000));
  EXPECT_EQ(held.lines(), (std::vector<std::string>{Note(1), "short"}));
}

}  // namespace
}  // namespace kiro
