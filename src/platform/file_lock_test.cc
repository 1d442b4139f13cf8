#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "testing/testing_dir.h"

namespace kiro::platform {
namespace {

using testing::TestingDir;

TEST(FileLock, OneHolderAtATimeAndTheNoteForTheOthers) {
  TestingDir dir;
  const std::string path = dir / "kiroagt-update.lock";
  Result<std::unique_ptr<FileLock>> first = FileLock::TryTake(path);
  ASSERT_TRUE(first.ok()) << first.error().Text();
  ASSERT_NE(first.value(), nullptr);
  ASSERT_TRUE(first.value()->WriteNote("download 12\n").ok());
  ASSERT_TRUE(first.value()->WriteNote("swap 7\n").ok());  // replaces, never appends

  Result<std::unique_ptr<FileLock>> second = FileLock::TryTake(path);
  ASSERT_TRUE(second.ok()) << second.error().Text();
  EXPECT_EQ(second.value(), nullptr);
  const Result<std::string> note = FileLock::ReadNote(path);
  ASSERT_TRUE(note.ok()) << note.error().Text();
  EXPECT_EQ(note.value(), "swap 7\n");

  first.value().reset();
  Result<std::unique_ptr<FileLock>> third = FileLock::TryTake(path);
  ASSERT_TRUE(third.ok()) << third.error().Text();
  EXPECT_NE(third.value(), nullptr);
}

TEST(FileLock, AFileThatCannotBeOpenedIsAnErrorNotABusyLock) {
  TestingDir dir;
  std::filesystem::create_directory(dir / "taken");
  const Result<std::unique_ptr<FileLock>> lock = FileLock::TryTake(dir / "taken");
  ASSERT_FALSE(lock.ok());
  EXPECT_NE(lock.error().Text().find("taken"), std::string::npos) << lock.error().Text();
  EXPECT_FALSE(FileLock::TryTake(dir / "no such folder/lock").ok());
}

}  // namespace
}  // namespace kiro::platform
