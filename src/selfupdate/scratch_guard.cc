#include "selfupdate/scratch_guard.h"

#include <utility>

#include "platform/files.h"

namespace kiro::selfupdate {

void ScratchGuard::SetPath(std::string path) {
  const MutexLock lock(mu_);
  path_ = std::move(path);
}

bool ScratchGuard::BeginHandOver() {
  const MutexLock lock(mu_);
  if (stopped_) return false;
  handing_over_ = true;
  return true;
}

void ScratchGuard::AbandonHandOver() {
  const MutexLock lock(mu_);
  handing_over_ = false;
}

Error ScratchGuard::Discard() {
  const MutexLock lock(mu_);
  stopped_ = true;
  if (handing_over_ || path_.empty() || !platform::StatFile(path_).ok()) return Error();
  return platform::RemoveFile(path_);
}

ScratchGuard& ProcessScratchGuard() {
  static ScratchGuard guard;
  return guard;
}

}  // namespace kiro::selfupdate
