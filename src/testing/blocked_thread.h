// Evidence that a task waits, rather than has not yet got where it would
// wait: one of this process's threads blocked in the kernel on a futex word
// inside an object of the test's (a mutex or condition variable among the
// object's members). A test that asserts what a waiting task has not done
// yet asks for this first, instead of sleeping and hoping the task got
// there. Reads /proc/self/task/*/syscall: Linux only.
#ifndef KIRO_TESTING_BLOCKED_THREAD_H_
#define KIRO_TESTING_BLOCKED_THREAD_H_

#include <cstddef>
#include <functional>

namespace kiro::testing {

// Spins, yielding and never sleeping, until a thread is blocked on a futex
// word inside the `size` bytes at `object`, and returns true. Returns false
// (and the test fails) as soon as `went_on()` holds instead, the task having
// passed without waiting there, or when neither happened within a minute.
// While it spins, the caller's own thread must not use the object, whose
// mutex would otherwise be what the task is seen blocked on.
bool AwaitBlockedOn(const void* object, size_t size, const std::function<bool()>& went_on);

template <typename T>
bool AwaitBlockedOn(const T& object, const std::function<bool()>& went_on) {
  return AwaitBlockedOn(&object, sizeof object, went_on);
}

}  // namespace kiro::testing

#endif  // KIRO_TESTING_BLOCKED_THREAD_H_
