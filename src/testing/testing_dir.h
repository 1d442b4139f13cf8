// For tests that work with files: a fresh directory of their own, removed with
// everything in it when the object goes, and small whole-file helpers.
#ifndef KIRO_TESTING_TESTING_DIR_H_
#define KIRO_TESTING_TESTING_DIR_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

namespace kiro::testing {

class TestingDir {
 public:
  TestingDir() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = base / ("kiro-test-" + std::to_string(random()));
      std::error_code ec;
      if (std::filesystem::create_directory(path_, ec)) return;
      if (ec) {
        ADD_FAILURE() << "cannot create " << path_ << ": " << ec.message();
        return;
      }
    }
    ADD_FAILURE() << "no free directory name in " << base;
  }
  TestingDir(const TestingDir&) = delete;
  TestingDir& operator=(const TestingDir&) = delete;
  ~TestingDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  std::string path() const { return path_.string(); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

  void Write(const std::string& name, const std::string& content) const {
    std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << "cannot write " << name;
  }

  // The file's content, or "<missing>" when there is none.
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  bool Exists(const std::string& name) const {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path_ / name, ec));
  }

 private:
  std::filesystem::path path_;
};

}  // namespace kiro::testing

#endif  // KIRO_TESTING_TESTING_DIR_H_
