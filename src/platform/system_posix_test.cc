// The owner-only check of the credentials file, with plain modes and with
// access ACLs written the way the kernel stores them (the layout systemd
// gives a service's credentials among them).
#include <errno.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "platform/system.h"

namespace kiro::platform {
namespace {

namespace fs = std::filesystem;

enum Tag : uint16_t { kUserObj = 1, kUser = 2, kGroupObj = 4, kGroup = 8, kMask = 16, kOther = 32 };

struct AclEntry {
  Tag tag;
  uint16_t perms;
  uint32_t id;
};

// The system.posix_acl_access value: version 2, then the entries, each
// little-endian, sorted by tag and id as the kernel requires.
std::string AclValue(const std::vector<AclEntry>& entries) {
  std::string v;
  const auto put = [&v](uint32_t x, int bytes) {
    for (int i = 0; i < bytes; ++i) v.push_back(static_cast<char>((x >> (8 * i)) & 0xff));
  };
  put(2, 4);
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.perms, 2);
    put(e.id, 4);
  }
  return v;
}

class ReadableByOthersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = fs::temp_directory_path() / ("kiro-perm-" + std::to_string(getpid()));
    std::ofstream(path_) << "access_key_id=x\n";
  }
  void TearDown() override { fs::remove(path_); }

  fs::path path_;
};

TEST_F(ReadableByOthersTest, PlainModes) {
  const struct {
    mode_t mode;
    bool open;
  } cases[] = {{0600, false}, {0400, false}, {0700, false}, {0640, true},
               {0604, true},  {0620, true},  {0601, true},  {0444, true}};
  for (const auto& c : cases) {
    ASSERT_EQ(chmod(path_.c_str(), c.mode), 0);
    const Result<bool> open = ReadableByOthers(path_.string());
    ASSERT_TRUE(open.ok()) << open.error().Text();
    EXPECT_EQ(open.value(), c.open) << std::oct << c.mode;
  }
}

TEST_F(ReadableByOthersTest, AccessListDecidesWhoElseMayRead) {
  const uint32_t self = geteuid();
  const uint32_t other = self + 1;
  const uint32_t group = getegid() + 1;
  const struct {
    const char* name;
    std::vector<AclEntry> acl;
    bool open;
  } cases[] = {
      {"read by this user alone, as systemd hands over credentials",
       {{kUserObj, 4, 0}, {kUser, 4, self}, {kGroupObj, 0, 0}, {kMask, 4, 0}, {kOther, 0, 0}},
       false},
      {"read by another user",
       {{kUserObj, 6, 0}, {kUser, 4, other}, {kGroupObj, 0, 0}, {kMask, 4, 0}, {kOther, 0, 0}},
       true},
      {"another user's entry masked out",
       {{kUserObj, 6, 0}, {kUser, 4, other}, {kGroupObj, 0, 0}, {kMask, 0, 0}, {kOther, 0, 0}},
       false},
      {"the owning group reads beside this user",
       {{kUserObj, 4, 0}, {kUser, 4, self}, {kGroupObj, 4, 0}, {kMask, 4, 0}, {kOther, 0, 0}},
       true},
      {"a named group reads",
       {{kUserObj, 4, 0},
        {kUser, 4, self},
        {kGroupObj, 0, 0},
        {kGroup, 4, group},
        {kMask, 4, 0},
        {kOther, 0, 0}},
       true},
      {"others read beside this user",
       {{kUserObj, 4, 0}, {kUser, 4, self}, {kGroupObj, 0, 0}, {kMask, 4, 0}, {kOther, 4, 0}},
       true},
      {"a minimal list is the mode: group reads",
       {{kUserObj, 6, 0}, {kGroupObj, 4, 0}, {kOther, 0, 0}},
       true},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
    removexattr(path_.c_str(), "system.posix_acl_access");
    const std::string value = AclValue(c.acl);
    if (setxattr(path_.c_str(), "system.posix_acl_access", value.data(), value.size(), 0) != 0) {
      if (errno == ENOTSUP) GTEST_SKIP() << "no access ACLs on " << path_.parent_path();
      FAIL() << c.name << ": setxattr: " << std::generic_category().message(errno);
    }
    const Result<bool> open = ReadableByOthers(path_.string());
    ASSERT_TRUE(open.ok()) << c.name << ": " << open.error().Text();
    EXPECT_EQ(open.value(), c.open) << c.name;
  }
}

}  // namespace
}  // namespace kiro::platform
