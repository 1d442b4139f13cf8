#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system.h"

namespace kiro::platform {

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
  mallopt(M_ARENA_MAX, 1);
#endif
}

Result<std::string> HostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return Error::Plain(strerror(errno));
  return std::string(buf);
}

Result<std::string> WorkingDirectory() {
  std::string buf(PATH_MAX, '\0');
  if (getcwd(buf.data(), buf.size()) == nullptr) return Error::Plain(strerror(errno));
  buf.resize(strlen(buf.c_str()));
  return buf;
}

Result<std::string> ExecutablePath() {
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
  if (n < 0) return Error::Plain("readlink /proc/self/exe: " + std::string(strerror(errno)));
  if (static_cast<size_t>(n) >= buf.size()) {
    return Error::Plain("readlink /proc/self/exe: path too long");
  }
  buf.resize(static_cast<size_t>(n));
  return buf;
}

std::optional<std::string> GetEnv(const char* name) {
  const char* v = getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

void SetEnv(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

void UnsetEnv(const char* name) { unsetenv(name); }

std::vector<std::string> Arguments(int argc, char** argv) { return {argv, argv + argc}; }

Result<bool> ReadableByOthers(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return Error::Plain(path + ": " + strerror(errno));
  return (st.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

}  // namespace kiro::platform
