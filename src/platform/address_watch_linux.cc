#include <errno.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>

#include "platform/address_watch.h"
#include "platform/errno_text_posix.h"
#include "platform/netlink_linux.h"

namespace kiro::platform {
namespace {

class NetlinkWatch : public AddressWatch {
 public:
  explicit NetlinkWatch(std::function<void()> changed) : changed_(std::move(changed)) {}

  ~NetlinkWatch() override {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      (void)!write(stop_fd_, &one, sizeof one);
      thread_.join();
    }
    if (stop_fd_ >= 0) close(stop_fd_);
  }

  Error Start() {
    if (!socket_.Open(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR, SOCK_NONBLOCK)) {
      return Error::Plain("netlink socket: " + ErrnoText(errno));
    }
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    if (stop_fd_ < 0) return Error::Plain("eventfd: " + ErrnoText(errno));
    thread_ = std::thread([this] { Run(); });
    return Error();
  }

 private:
  void Run() {
    pollfd fds[2] = {{socket_.fd(), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if ((fds[1].revents & POLLIN) != 0) return;
      if (fds[0].revents == 0) continue;
      if (!Drain()) return;
      changed_();
    }
  }

  // Reads every message queued, which are all notices of some change. A
  // queue that overflowed (ENOBUFS) lost notices: a change all the same.
  // False when the socket failed.
  bool Drain() {
    char buffer[8192];
    for (;;) {
      const ssize_t n = recv(socket_.fd(), buffer, sizeof buffer, 0);
      if (n >= 0 || errno == EINTR || errno == ENOBUFS) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
  }

  const std::function<void()> changed_;
  NetlinkSocket socket_;
  int stop_fd_ = -1;
  std::thread thread_;
};

}  // namespace

Result<std::unique_ptr<AddressWatch>> AddressWatch::Start(std::function<void()> changed) {
  auto watch = std::make_unique<NetlinkWatch>(std::move(changed));
  if (Error err = watch->Start()) return err;
  return std::unique_ptr<AddressWatch>(std::move(watch));
}

}  // namespace kiro::platform
