#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "testing/testing_dir.h"

namespace kiro::platform {
namespace {

// A link planted where the old fixed temporary name was, or at any name
// beside the file, is never written through.
TEST(ReplaceFileAtomically, NeverWritesThroughAPlantedLink) {
  testing::TestingDir dir;
  dir.Write("victim", "precious");
  for (const std::string& name :
       {std::string("status.prom.tmp"), "status.prom.tmp." + std::to_string(getpid()) + ".0"}) {
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / name).c_str()), 0);
  }
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(ReplaceFileAtomically(dir / "status.prom", "metric 1\n").ok());
  }
  EXPECT_EQ(dir.Read("victim"), "precious");
  EXPECT_EQ(dir.Read("status.prom"), "metric 1\n");
}

// Writers on two threads, and a reader that must always find one whole
// version of the file.
TEST(ReplaceFileAtomically, ConcurrentWritersNeverLeaveAPartOrNoFile) {
  testing::TestingDir dir;
  const std::string path = dir / "status.prom";
  const std::string a(3000, 'a');
  const std::string b(5000, 'b');
  ASSERT_TRUE(ReplaceFileAtomically(path, a).ok());
  std::atomic<int> failures = 0;
  std::atomic<bool> done = false;
  const auto writer = [&](const std::string& text) {
    for (int i = 0; i < 300; ++i) {
      if (!ReplaceFileAtomically(path, text).ok()) ++failures;
    }
  };
  std::thread first(writer, a);
  std::thread second(writer, b);
  std::thread reader([&] {
    while (!done) {
      const std::string seen = dir.Read("status.prom");
      if (seen != a && seen != b) {
        ADD_FAILURE() << "a reader saw " << seen.size() << " bytes: " << seen.substr(0, 16);
        return;
      }
    }
  });
  first.join();
  second.join();
  done = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  // Nothing left behind but the file itself.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"status.prom"});
}

}  // namespace
}  // namespace kiro::platform
