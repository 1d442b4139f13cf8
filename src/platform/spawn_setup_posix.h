// The spawn attributes and file actions of one posix_spawn, owned: shared by
// the POSIX files that start processes (process_posix.cc,
// hook_process_posix.cc). Included by POSIX sources only.
#ifndef KIRO_PLATFORM_SPAWN_SETUP_POSIX_H_
#define KIRO_PLATFORM_SPAWN_SETUP_POSIX_H_

#include <spawn.h>

namespace kiro::platform {

class SpawnSetup {
 public:
  SpawnSetup() {
    attr_ok_ = posix_spawnattr_init(&attr_) == 0;
    actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
    if (attr_ok_) posix_spawnattr_destroy(&attr_);
  }

  bool ok() const { return attr_ok_ && actions_ok_; }
  posix_spawnattr_t* attr() { return &attr_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
  bool attr_ok_ = false;
  bool actions_ok_ = false;
};

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_SPAWN_SETUP_POSIX_H_
