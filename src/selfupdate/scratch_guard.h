// Who owns the scratch file "down.tmp" when the agent is told to stop: until
// the updater begins to hand over, a stop deletes what is there (a partial
// or unverified download); from then on it belongs to the swap script, which
// renames it into place, and a stop leaves it alone. Thread-safe.
#ifndef KIRO_SELFUPDATE_SCRATCH_GUARD_H_
#define KIRO_SELFUPDATE_SCRATCH_GUARD_H_

#include <string>

#include "base/error.h"
#include "base/mutex.h"

namespace kiro::selfupdate {

class ScratchGuard {
 public:
  // The scratch file's path, once the updater knows it.
  void SetPath(std::string path) EXCLUDES(mu_);

  // The updater is about to write and start the swap script. False when a
  // stop came first: then nothing is to be installed.
  bool BeginHandOver() EXCLUDES(mu_);
  // The script could not be written or started: the file is a stop's again.
  void AbandonHandOver() EXCLUDES(mu_);

  // A stop: deletes the scratch file, if there is one and no hand-over has
  // begun. Later hand-overs are refused. Gives the deletion's error, if any.
  Error Discard() EXCLUDES(mu_);

 private:
  Mutex mu_;
  std::string path_ GUARDED_BY(mu_);  // empty: no updater
  bool handing_over_ GUARDED_BY(mu_) = false;
  bool stopped_ GUARDED_BY(mu_) = false;
};

// The process's guard, shared by the self-updater and the stop.
ScratchGuard& ProcessScratchGuard();

}  // namespace kiro::selfupdate

#endif  // KIRO_SELFUPDATE_SCRATCH_GUARD_H_
