// A network namespace of the test process's own (Linux): a thread that left
// the process's namespace for a new, empty one, running the tasks it is
// given. Threads that a task starts stay in the namespace, and so do the
// programs a task runs, so a test can build interfaces (`ip link add ...`),
// give them addresses and read them back without touching the machine's
// own. Needs CAP_SYS_ADMIN (root); where it is missing, Create says so, and
// the test skips with that reason.
#ifndef KIRO_TESTING_NETWORK_NAMESPACE_H_
#define KIRO_TESTING_NETWORK_NAMESPACE_H_

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/mutex.h"
#include "base/result.h"

namespace kiro::testing {

class NetworkNamespace {
 public:
  // The thread, in a new namespace whose loopback is up; an error that
  // says why there is none (no privilege, no `ip` program).
  static Result<std::unique_ptr<NetworkNamespace>> Create();

  NetworkNamespace(const NetworkNamespace&) = delete;
  NetworkNamespace& operator=(const NetworkNamespace&) = delete;
  // Ends the thread; the namespace goes with the last thread or program in it.
  ~NetworkNamespace();

  // Runs `task` on the namespace's thread and returns after it.
  void Run(const std::function<void()>& task) EXCLUDES(mu_);

  // Runs `command` with /bin/sh in the namespace; an error holding the
  // command and its output when it fails.
  Error Shell(const std::string& command);

 private:
  NetworkNamespace() = default;
  void Serve() EXCLUDES(mu_);

  Mutex mu_;
  CondVar changed_;
  const std::function<void()>* task_ GUARDED_BY(mu_) = nullptr;
  bool done_ GUARDED_BY(mu_) = false;
  bool ending_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace kiro::testing

#endif  // KIRO_TESTING_NETWORK_NAMESPACE_H_
