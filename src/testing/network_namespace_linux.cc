#include "testing/network_namespace.h"

#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <sys/wait.h>

#include <system_error>

namespace kiro::testing {

Result<std::unique_ptr<NetworkNamespace>> NetworkNamespace::Create() {
  std::unique_ptr<NetworkNamespace> ns(new NetworkNamespace);
  ns->thread_ = std::thread([raw = ns.get()] { raw->Serve(); });
  int entered = 0;
  ns->Run([&entered] { entered = unshare(CLONE_NEWNET) == 0 ? 0 : errno; });
  if (entered != 0) {
    return Error::Plain(std::string("unshare(CLONE_NEWNET): ") +
                        std::generic_category().message(entered) +
                        "; a network namespace of its own needs CAP_SYS_ADMIN (root)");
  }
  if (Error err = ns->Shell("ip link set lo up")) return err;
  return ns;
}

NetworkNamespace::~NetworkNamespace() {
  {
    const MutexLock lock(mu_);
    ending_ = true;
    changed_.NotifyAll();
  }
  thread_.join();
}

void NetworkNamespace::Serve() {
  const MutexLock lock(mu_);
  for (;;) {
    while (task_ == nullptr && !ending_) changed_.Wait(mu_);
    if (task_ == nullptr) return;
    (*task_)();
    task_ = nullptr;
    done_ = true;
    changed_.NotifyAll();
  }
}

void NetworkNamespace::Run(const std::function<void()>& task) {
  const MutexLock lock(mu_);
  task_ = &task;
  done_ = false;
  changed_.NotifyAll();
  while (!done_) changed_.Wait(mu_);
}

Error NetworkNamespace::Shell(const std::string& command) {
  std::string output;
  int status = -1;
  Run([&] {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return;
    char buffer[512];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    status = pclose(pipe);
  });
  if (status == 0) return Error();
  return Error::Plain("in the test's network namespace, `" + command + "` failed (status " +
                      std::to_string(status) + "): " + output);
}

}  // namespace kiro::testing
