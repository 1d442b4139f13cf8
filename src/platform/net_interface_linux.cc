#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/errno_text_posix.h"
#include "platform/net_interface.h"
#include "platform/netlink_linux.h"

namespace kiro::platform {
namespace {

constexpr int kAnswerWaitSecs = 2;
// A dump that the kernel marks as interrupted by a change is asked again, at
// most this many times in all.
constexpr int kDumpAttempts = 3;

Error SystemError(const char* what) {
  return Error::Plain(std::string("netlink ") + what + ": " + ErrnoText(errno));
}

// The attributes of one message after its fixed header of `header_size`
// bytes, by type; each points into the message.
std::map<unsigned short, const rtattr*> Attributes(const nlmsghdr* message, size_t header_size) {
  std::map<unsigned short, const rtattr*> out;
  const size_t offset = NLMSG_LENGTH(header_size);
  if (message->nlmsg_len < offset) return out;
  int left = static_cast<int>(message->nlmsg_len - NLMSG_ALIGN(offset));
  for (const rtattr* a = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(message) +
                                                         NLMSG_ALIGN(offset));
       RTA_OK(a, left); a = RTA_NEXT(a, left)) {
    out[a->rta_type] = a;
  }
  return out;
}

// Sends a dump request of `type` and hands every answer message to `take`.
// False in `*interrupted` unless the kernel marked the dump as interrupted
// by a change made while it ran.
Error Dump(int fd, uint16_t type, uint32_t seq, const std::function<void(const nlmsghdr*)>& take,
           bool* interrupted) {
  // An all-zero body asks for every family: an ifinfomsg for the links, an
  // ifaddrmsg (no larger) for the addresses.
  struct {
    nlmsghdr header;
    ifinfomsg body;
  } request{};
  static_assert(sizeof(ifaddrmsg) <= sizeof(ifinfomsg));
  request.header.nlmsg_len =
      NLMSG_LENGTH(type == RTM_GETLINK ? sizeof(ifinfomsg) : sizeof(ifaddrmsg));
  request.header.nlmsg_type = type;
  request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.header.nlmsg_seq = seq;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel),
             sizeof kernel) < 0) {
    return SystemError("send");
  }

  *interrupted = false;
  std::vector<char> buffer(size_t{64} * 1024);
  for (;;) {
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return Error::Plain("netlink: no answer from the kernel within " +
                          std::to_string(kAnswerWaitSecs) + " s");
    }
    if (n < 0) return SystemError("receive");
    const size_t size = static_cast<size_t>(n);
    for (size_t at = 0; at + sizeof(nlmsghdr) <= size;) {
      const nlmsghdr* m = reinterpret_cast<const nlmsghdr*>(buffer.data() + at);
      if (m->nlmsg_len < sizeof(nlmsghdr) || m->nlmsg_len > size - at) break;
      at += NLMSG_ALIGN(m->nlmsg_len);
      if (m->nlmsg_seq != seq) continue;
      if ((m->nlmsg_flags & NLM_F_DUMP_INTR) != 0) *interrupted = true;
      if (m->nlmsg_type == NLMSG_DONE) return Error();
      if (m->nlmsg_type == NLMSG_ERROR) {
        const nlmsgerr* err = static_cast<const nlmsgerr*>(NLMSG_DATA(m));
        if (err->error == 0) return Error();
        errno = -err->error;
        return SystemError("dump");
      }
      take(m);
    }
  }
}

void TakeLink(const nlmsghdr* m, std::map<int, NetInterface>& links, std::vector<int>& order) {
  if (m->nlmsg_type != RTM_NEWLINK || m->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
  const ifinfomsg* info = static_cast<const ifinfomsg*>(NLMSG_DATA(m));
  const auto attrs = Attributes(m, sizeof(ifinfomsg));
  const auto name = attrs.find(IFLA_IFNAME);
  if (name == attrs.end()) return;
  NetInterface& link = links[info->ifi_index];
  if (link.name.empty()) order.push_back(info->ifi_index);
  link.name.assign(
      static_cast<const char*>(RTA_DATA(name->second)),
      strnlen(static_cast<const char*>(RTA_DATA(name->second)), RTA_PAYLOAD(name->second)));
  link.up = (info->ifi_flags & IFF_UP) != 0;
  link.carrier = link.up && (info->ifi_flags & IFF_RUNNING) != 0;
}

void TakeAddress(const nlmsghdr* m, std::map<int, NetInterface>& links) {
  if (m->nlmsg_type != RTM_NEWADDR || m->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return;
  const ifaddrmsg* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(m));
  const auto link = links.find(static_cast<int>(info->ifa_index));
  if (link == links.end()) return;
  const bool ipv6 = info->ifa_family == AF_INET6;
  if (!ipv6 && info->ifa_family != AF_INET) return;
  const auto attrs = Attributes(m, sizeof(ifaddrmsg));
  // IFA_LOCAL is this end of a point-to-point link, whose IFA_ADDRESS is
  // the peer; elsewhere only IFA_ADDRESS is given.
  auto where = attrs.find(IFA_LOCAL);
  if (where == attrs.end()) where = attrs.find(IFA_ADDRESS);
  const size_t length = ipv6 ? 16 : 4;
  if (where == attrs.end() || RTA_PAYLOAD(where->second) != length) return;

  InterfaceAddress address;
  if (!ipv6) {
    address.bytes[10] = 0xFF;
    address.bytes[11] = 0xFF;
  }
  std::memcpy(address.bytes.data() + 16 - length, RTA_DATA(where->second), length);
  uint32_t flags = info->ifa_flags;
  if (const auto wide = attrs.find(IFA_FLAGS);
      wide != attrs.end() && RTA_PAYLOAD(wide->second) >= sizeof(uint32_t)) {
    std::memcpy(&flags, RTA_DATA(wide->second), sizeof flags);
  }
  // For IPv4 the same bit marks a secondary address, which is no defect.
  address.temporary = ipv6 && (flags & IFA_F_TEMPORARY) != 0;
  address.deprecated = (flags & IFA_F_DEPRECATED) != 0;
  address.tentative = (flags & IFA_F_TENTATIVE) != 0;
  address.duplicate = (flags & IFA_F_DADFAILED) != 0;
  if (const auto cache = attrs.find(IFA_CACHEINFO);
      cache != attrs.end() && RTA_PAYLOAD(cache->second) >= sizeof(ifa_cacheinfo)) {
    ifa_cacheinfo lifetimes;
    std::memcpy(&lifetimes, RTA_DATA(cache->second), sizeof lifetimes);
    address.preferred_secs = lifetimes.ifa_prefered;
  }
  link->second.addresses.push_back(address);
}

}  // namespace

Result<std::vector<NetInterface>> ReadNetInterfaces() {
  NetlinkSocket socket;
  if (!socket.Open(0, 0)) return SystemError("socket");
  timeval wait{};
  wait.tv_sec = kAnswerWaitSecs;
  if (setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0) {
    return SystemError("setsockopt");
  }
  uint32_t seq = 1;
  for (int attempt = 1;; ++attempt) {
    std::map<int, NetInterface> links;
    std::vector<int> order;
    bool links_interrupted = false;
    bool addresses_interrupted = false;
    if (Error err = Dump(
            socket.fd(), RTM_GETLINK, seq++, [&](const nlmsghdr* m) { TakeLink(m, links, order); },
            &links_interrupted)) {
      return err;
    }
    if (Error err = Dump(
            socket.fd(), RTM_GETADDR, seq++, [&](const nlmsghdr* m) { TakeAddress(m, links); },
            &addresses_interrupted)) {
      return err;
    }
    if ((links_interrupted || addresses_interrupted) && attempt < kDumpAttempts) continue;
    std::vector<NetInterface> out;
    out.reserve(order.size());
    for (const int index : order) out.push_back(std::move(links[index]));
    return out;
  }
}

}  // namespace kiro::platform
