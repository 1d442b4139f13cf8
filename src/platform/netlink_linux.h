// A NETLINK_ROUTE socket that closes with its owner. Linux-only; included by
// *_linux.cc files.
#ifndef KIRO_PLATFORM_NETLINK_LINUX_H_
#define KIRO_PLATFORM_NETLINK_LINUX_H_

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace kiro::platform {

class NetlinkSocket {
 public:
  NetlinkSocket() = default;
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;
  ~NetlinkSocket() {
    if (fd_ >= 0) close(fd_);
  }

  // Opens the socket, subscribed to the multicast `groups` (RTMGRP_...; 0
  // for none), with the socket type flags `type_flags` (SOCK_NONBLOCK, or
  // 0). False, with errno set, when the system refuses.
  bool Open(uint32_t groups, int type_flags) {
    fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | type_flags, NETLINK_ROUTE);
    if (fd_ < 0) return false;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = groups;
    return bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) == 0;
  }

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_NETLINK_LINUX_H_
