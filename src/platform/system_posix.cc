#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errno_text_posix.h"
#include "platform/system.h"

namespace kiro::platform {
namespace {

// The access ACL as Linux keeps it in the system.posix_acl_access
// attribute: a 4-byte version, then 8-byte entries of tag (2 bytes),
// permissions (2 bytes) and id (4 bytes), each little-endian.
constexpr char kAclAttribute[] = "system.posix_acl_access";
constexpr uint32_t kAclVersion = 2;
constexpr size_t kAclHeaderSize = 4;
constexpr size_t kAclEntrySize = 8;
constexpr uint16_t kAclUser = 0x02;
constexpr uint16_t kAclGroupObj = 0x04;
constexpr uint16_t kAclGroup = 0x08;
constexpr uint16_t kAclMask = 0x10;
constexpr uint16_t kAclOther = 0x20;

uint32_t LittleEndian(const unsigned char* p, size_t size) {
  uint32_t v = 0;
  for (size_t i = size; i > 0; --i) v = (v << 8) | p[i - 1];
  return v;
}

// Whether the file's access ACL grants anything to anyone but its owner and
// this process's own user; nullopt when the file has no ACL beyond its mode.
// systemd hands a service its credentials as root-owned files that an ACL
// entry lets the service's user read; the mode's group bits then show the
// ACL mask, not a group's access.
Result<std::optional<bool>> AclOpenToOthers(const std::string& path) {
  const ssize_t size = getxattr(path.c_str(), kAclAttribute, nullptr, 0);
  if (size < 0 && (errno == ENODATA || errno == ENOTSUP)) return std::optional<bool>();
  if (size < 0) return Error::Plain(path + ": " + ErrnoText(errno));
  std::string acl(static_cast<size_t>(size), '\0');
  const ssize_t got = getxattr(path.c_str(), kAclAttribute, acl.data(), acl.size());
  if (got < 0) return Error::Plain(path + ": " + ErrnoText(errno));
  const auto* bytes = reinterpret_cast<const unsigned char*>(acl.data());
  const auto length = static_cast<size_t>(got);
  if (length < kAclHeaderSize || (length - kAclHeaderSize) % kAclEntrySize != 0 ||
      LittleEndian(bytes, 4) != kAclVersion) {
    return Error::Plain(path + ": unreadable access control list");
  }
  struct Entry {
    uint32_t tag, perms, id;
  };
  std::vector<Entry> entries;
  uint32_t mask = S_IRWXO;
  for (size_t at = kAclHeaderSize; at < length; at += kAclEntrySize) {
    entries.push_back({LittleEndian(bytes + at, 2), LittleEndian(bytes + at + 2, 2),
                       LittleEndian(bytes + at + 4, 4)});
    if (entries.back().tag == kAclMask) mask = entries.back().perms;
  }
  // Without named entries the ACL says no more than the mode.
  bool extended = false;
  bool open = false;
  for (const Entry& e : entries) {
    if (e.tag == kAclUser || e.tag == kAclGroup) extended = true;
    if (e.tag == kAclUser && e.id == geteuid()) continue;
    if (e.tag == kAclUser || e.tag == kAclGroup || e.tag == kAclGroupObj) {
      open = open || (e.perms & mask) != 0;
    } else if (e.tag == kAclOther) {
      open = open || e.perms != 0;
    }
  }
  if (!extended) return std::optional<bool>();
  return std::optional<bool>(open);
}

}  // namespace

void OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open gives the lowest free number: this one. Without a null device
    // there is nothing better to do than to go on.
    (void)open("/dev/null", O_RDWR);
  }
}

void InitAllocator() {
#ifdef __GLIBC__
  // At start, before any other thread.
  mallopt(M_ARENA_MAX, 1);  // NOLINT(concurrency-mt-unsafe)
#endif
}

Result<std::string> HostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return Error::Plain(ErrnoText(errno));
  return std::string(buf);
}

Result<std::string> WorkingDirectory() {
  std::string buf(PATH_MAX, '\0');
  if (getcwd(buf.data(), buf.size()) == nullptr) return Error::Plain(ErrnoText(errno));
  buf.resize(strlen(buf.c_str()));
  return buf;
}

Result<std::string> ExecutablePath() {
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return Error::Plain("readlink /proc/self/exe: " + ErrnoText(errno));
  if (static_cast<size_t>(n) >= buf.size()) {
    return Error::Plain("readlink /proc/self/exe: path too long");
  }
  buf.resize(static_cast<size_t>(n));
  return buf;
}

bool ExecutableReplaced() {
  // Linux names the file of a process whose name went elsewhere
  // "<path> (deleted)".
  constexpr std::string_view kGone = " (deleted)";
  Result<std::string> path = ExecutablePath();
  if (!path.ok() || path.value().size() <= kGone.size() ||
      path.value().compare(path.value().size() - kGone.size(), kGone.size(), kGone) != 0) {
    return false;
  }
  struct stat named {};
  struct stat running {};
  const std::string name = path.value().substr(0, path.value().size() - kGone.size());
  return stat(name.c_str(), &named) == 0 && stat("/proc/self/exe", &running) == 0 &&
         (named.st_dev != running.st_dev || named.st_ino != running.st_ino);
}

std::optional<std::string> GetEnv(const char* name) {
  // The variables are read once, at start; nothing sets them while the
  // tasks run (SetEnv is for tests).
  const char* v = getenv(name);  // NOLINT(concurrency-mt-unsafe)
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void SetEnv(const char* name, const std::string& value) {
  setenv(name, value.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): tests, one thread
}

void UnsetEnv(const char* name) {
  unsetenv(name);  // NOLINT(concurrency-mt-unsafe): tests, one thread
}

std::vector<std::string> Arguments(int argc, char** argv) { return {argv, argv + argc}; }

Result<bool> ReadableByOthers(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return Error::Plain(path + ": " + ErrnoText(errno));
  Result<std::optional<bool>> acl = AclOpenToOthers(path);
  if (!acl.ok()) return acl.error();
  if (acl.value().has_value()) return *acl.value();
  return (st.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

}  // namespace kiro::platform
