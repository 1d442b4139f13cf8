#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "agent/credentials.h"

namespace kiro {
namespace {

namespace fs = std::filesystem;

class CredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kiro-cred-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string WriteFile(const std::string& text, fs::perms perms) {
    const fs::path path = dir_ / "credentials";
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, perms);
    return path.string();
  }

  Result<AccessKeyPair> Load() { return LoadAccessKeyPair(vars_); }

  fs::path dir_;
  StartVariables vars_;
};

constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;

TEST_F(CredentialsTest, EnvironmentPairIsTaken) {
  vars_ = {.access_key_id = "LTAIexampleid", .access_key_secret = "examplesecretvalue"};
  const Result<AccessKeyPair> pair = Load();
  ASSERT_TRUE(pair.ok()) << pair.error().Text();
  EXPECT_EQ(pair.value().id, "LTAIexampleid");
  EXPECT_EQ(pair.value().secret, "examplesecretvalue");
}

TEST_F(CredentialsTest, FileFillsWhatTheEnvironmentLacks) {
  vars_ = {
      .access_key_id = "envid",
      .credentials_file = WriteFile(
          "# kiro\r\n access_key_id = fileid\r\n\naccess_key_secret=filesecret\n", kOwnerOnly)};
  const Result<AccessKeyPair> pair = Load();
  ASSERT_TRUE(pair.ok()) << pair.error().Text();
  EXPECT_EQ(pair.value().id, "envid");
  EXPECT_EQ(pair.value().secret, "filesecret");
}

TEST_F(CredentialsTest, FileOthersMayReadIsRefusedWithoutShowingItsContent) {
  vars_ = {.credentials_file = WriteFile("access_key_id=fileid\naccess_key_secret=filesecret\n",
                                         kOwnerOnly | fs::perms::group_read)};
  const Result<AccessKeyPair> pair = Load();
  ASSERT_FALSE(pair.ok());
  EXPECT_NE(pair.error().Text().find("chmod 600"), std::string::npos);
  EXPECT_EQ(pair.error().Text().find("filesecret"), std::string::npos);
}

TEST_F(CredentialsTest, MissingOrEmptyValuesNameWhatToSet) {
  const StartVariables cases[] = {
      {},
      {.access_key_id = "envid"},
      {.access_key_id = "envid", .access_key_secret = ""},
  };
  for (const auto& vars : cases) {
    vars_ = vars;
    const Result<AccessKeyPair> pair = Load();
    ASSERT_FALSE(pair.ok());
    EXPECT_NE(pair.error().Text().find("ALIBABA_CLOUD_ACCESS_KEY_SECRET"), std::string::npos);
    EXPECT_NE(pair.error().Text().find("KIRO_CREDENTIALS_FILE"), std::string::npos);
  }
  vars_ = {.credentials_file = (dir_ / "absent").string()};
  const Result<AccessKeyPair> absent = Load();
  ASSERT_FALSE(absent.ok());
  EXPECT_NE(absent.error().Text().find("cannot read the credentials file"), std::string::npos);
}

TEST_F(CredentialsTest, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  const fs::path fifo = dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo.string(), std::string("/dev/null"), dir_.string()}) {
    vars_ = {.credentials_file = path};
    const Result<AccessKeyPair> pair = Load();  // a FIFO opened for reading would wait here
    ASSERT_FALSE(pair.ok()) << path;
    EXPECT_EQ(pair.error().Text(),
              "kiro: the credentials file " + path +
                  " is not a regular file (a folder, FIFO or device); name a file holding the "
                  "access_key_id and access_key_secret lines");
  }
}

TEST_F(CredentialsTest, FileFaultsAreNamed) {
  const std::string head = "kiro: the credentials file " + (dir_ / "credentials").string();
  const std::string needs =
      " line with a value; it needs both (\"access_key_id=...\" and \"access_key_secret=...\"), "
      "unless ALIBABA_CLOUD_ACCESS_KEY_ID and ALIBABA_CLOUD_ACCESS_KEY_SECRET give what it lacks";
  const std::string bom =
      " starts with a byte-order mark; save it as plain text (UTF-8 or ASCII) without one";
  const struct {
    std::string text;
    std::string want;
  } cases[] = {
      {"\xEF\xBB\xBF"
       "access_key_id=fileid\naccess_key_secret=filesecret\n",
       head + bom},
      {"\xFF\xFE"
       "a",
       head + bom},
      {"access_key_id=fileid\n", head + " holds no access_key_secret" + needs},
      {"access_key_id=fileid\naccess_key_secret=\n", head + " holds no access_key_secret" + needs},
      {"access_key_secret=filesecret\n", head + " holds no access_key_id" + needs},
      {"# nothing\nid=x\n",
       head + " holds neither an access_key_id nor an access_key_secret" + needs},
  };
  for (const auto& c : cases) {
    vars_ = {.credentials_file = WriteFile(c.text, kOwnerOnly)};
    const Result<AccessKeyPair> pair = Load();
    ASSERT_FALSE(pair.ok()) << c.text;
    EXPECT_EQ(pair.error().Text(), c.want) << c.text;
    EXPECT_EQ(pair.error().Text().find("filesecret"), std::string::npos);
  }
}

}  // namespace
}  // namespace kiro
