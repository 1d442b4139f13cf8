#include "selfupdate/scratch_guard.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace kiro::selfupdate {
namespace {

class ScratchGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("kiro-scratch-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "down.tmp").string();
    std::ofstream(path_) << "kiro bu";
    guard_.SetPath(path_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::string path_;
  ScratchGuard guard_;
};

TEST_F(ScratchGuardTest, AStopDeletesAPartialDownloadAndRefusesALaterHandOver) {
  EXPECT_TRUE(guard_.Discard().ok());
  EXPECT_FALSE(std::filesystem::exists(path_));
  EXPECT_FALSE(guard_.BeginHandOver());
  EXPECT_TRUE(guard_.Discard().ok());  // nothing left to delete is no fault
}

TEST_F(ScratchGuardTest, AStopLeavesTheFileToAHandOverUnderWay) {
  ASSERT_TRUE(guard_.BeginHandOver());
  EXPECT_TRUE(guard_.Discard().ok());
  EXPECT_TRUE(std::filesystem::exists(path_));
}

TEST_F(ScratchGuardTest, AnAbandonedHandOverGivesTheFileBackToAStop) {
  ASSERT_TRUE(guard_.BeginHandOver());
  guard_.AbandonHandOver();
  EXPECT_TRUE(guard_.Discard().ok());
  EXPECT_FALSE(std::filesystem::exists(path_));
}

}  // namespace
}  // namespace kiro::selfupdate
