// What the standard streams' queue holds when the process ends is written
// out: the self-updater ends the agent through ExitProcess right after its
// last log lines.
#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/process.h"

namespace kiro::platform {
namespace {

TEST(StandardStreamsDeathTest, ExitProcessWritesWhatIsQueued) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        for (int i = 0; i < 1000; ++i) StandardError().Write("line " + std::to_string(i) + "\n");
        ExitProcess(0);
      },
      ::testing::ExitedWithCode(0), "line 0\nline 1\n(.|\n)*line 998\nline 999\n$");
}

}  // namespace
}  // namespace kiro::platform
