// A random source for tests: deterministic bytes, or a failure on demand.
// Thread-safe.
#ifndef KIRO_TESTING_FAKE_RANDOM_H_
#define KIRO_TESTING_FAKE_RANDOM_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "platform/crypto.h"

namespace kiro::testing {

class FakeRandom : public platform::RandomSource {
 public:
  // Each Fill writes `bytes` (repeated when more are asked for) when it is
  // not empty; otherwise it writes 0, 1, 2, ... continuing from where the
  // previous Fill stopped, so two fills never give the same bytes.
  explicit FakeRandom(std::vector<uint8_t> bytes = {}) : bytes_(std::move(bytes)) {}

  Error Fill(std::span<uint8_t> out) override EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    ++fills_;
    if (failure_) return Error::Plain(*failure_);
    for (uint8_t& b : out) {
      b = bytes_.empty() ? static_cast<uint8_t>(next_++) : bytes_[next_++ % bytes_.size()];
    }
    if (!bytes_.empty()) next_ = 0;
    return Error();
  }

  // While set, every Fill fails with this text and writes nothing.
  void set_failure(std::optional<std::string> text) EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    failure_ = std::move(text);
  }

  int fills() const EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    return fills_;
  }

 private:
  mutable Mutex mu_;
  std::vector<uint8_t> bytes_ GUARDED_BY(mu_);
  size_t next_ GUARDED_BY(mu_) = 0;
  std::optional<std::string> failure_ GUARDED_BY(mu_);
  int fills_ GUARDED_BY(mu_) = 0;
};

}  // namespace kiro::testing

#endif  // KIRO_TESTING_FAKE_RANDOM_H_
