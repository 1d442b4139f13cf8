#include "testing/blocked_thread.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace kiro::testing {
namespace {

constexpr auto kBound = std::chrono::minutes(1);

// Whether a thread of this process is in a futex call on an address in
// [begin, end). Each thread's file holds the number of the system call it
// is blocked in and the call's arguments in hex, or "running", or -1 when it
// is stopped outside any call.
bool BlockedOn(uintptr_t begin, uintptr_t end) {
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "syscall");
    long number = -1;
    std::string first_argument;
    if (!(in >> number >> first_argument) || number != SYS_futex) continue;
    const uintptr_t address = std::strtoull(first_argument.c_str(), nullptr, 16);
    if (address >= begin && address < end) return true;
  }
  return false;
}

}  // namespace

bool AwaitBlockedOn(const void* object, size_t size, const std::function<bool()>& went_on) {
  const auto begin = reinterpret_cast<uintptr_t>(object);
  const auto give_up = std::chrono::steady_clock::now() + kBound;
  while (std::chrono::steady_clock::now() < give_up) {
    if (BlockedOn(begin, begin + size)) return true;
    if (went_on()) {
      ADD_FAILURE() << "the task went on without waiting";
      return false;
    }
    std::this_thread::yield();
  }
  ADD_FAILURE() << "the task neither waited nor went on within a minute";
  return false;
}

}  // namespace kiro::testing
