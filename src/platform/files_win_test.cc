// Files on Windows, with UTF-8 names that the ANSI code page cannot hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "testing/testing_dir.h"

namespace kiro::platform {
namespace {

using testing::TestingDir;

// "下载 100%.tmp": Chinese, a blank and a percent sign.
constexpr char kAwkwardName[] = "\xe4\xb8\x8b\xe8\xbd\xbd 100%.tmp";

TEST(WinFiles, CreateTruncateWriteStatTimesRemove) {
  TestingDir dir;
  const std::string path = dir.path() + "\\" + kAwkwardName;
  {
    std::ofstream old(std::filesystem::u8path(path), std::ios::binary);
    old << "an older and longer download";
  }
  Result<std::unique_ptr<WritableFile>> file = WritableFile::CreateOrTruncate(path);
  ASSERT_TRUE(file.ok()) << file.error().Text();
  ASSERT_TRUE(file.value()->Write("new").ok());
  ASSERT_TRUE(file.value()->Write(std::string(70'000, 'x')).ok());
  ASSERT_TRUE(file.value()->Close().ok());
  EXPECT_FALSE(file.value()->Write("late").ok());

  Result<std::string> back = ReadSmallFile(path, 1 << 20);
  ASSERT_TRUE(back.ok()) << back.error().Text();
  EXPECT_EQ(back.value(), "new" + std::string(70'000, 'x'));
  EXPECT_EQ(ReadSmallFile(path, 100).error().Text(), "read " + path + ": longer than 100 bytes");

  // Windows keeps file times in 100 ns steps; this one is exact in them,
  // and lies before 1970 for the access time.
  const int64_t mtime = 1'136'214'245'123'456'700;
  ASSERT_TRUE(SetFileTimes(path, -86'400'000'000'000, mtime).ok());
  Result<FileInfo> info = StatFile(path);
  ASSERT_TRUE(info.ok()) << info.error().Text();
  EXPECT_EQ(info.value().mtime_nanos, mtime);
  EXPECT_EQ(info.value().size, 70'003);

  ASSERT_TRUE(RemoveFile(path).ok());
  EXPECT_FALSE(dir.Exists(kAwkwardName));
}

TEST(WinFiles, FailuresNameTheOperationAndThePath) {
  TestingDir dir;
  const std::string missing = dir.path() + "\\missing";
  const struct {
    Error error;
    std::string prefix;
  } cases[] = {
      {StatFile(missing).error(), "stat " + missing + ": "},
      {SetFileTimes(missing, 0, 0), "chtimes " + missing + ": "},
      {RemoveFile(missing), "remove " + missing + ": "},
      {ReadSmallFile(missing, 10).error(), "open " + missing + ": "},
      {WritableFile::CreateOrTruncate(missing + "\\inside").error(),
       "open " + missing + "\\inside: "},
  };
  for (const auto& c : cases) {
    const std::string text = c.error.Text();
    EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << text;
    EXPECT_GT(text.size(), c.prefix.size()) << text;
  }
}

}  // namespace
}  // namespace kiro::platform
