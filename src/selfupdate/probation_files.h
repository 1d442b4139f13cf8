// The two small files through which builds in one folder tell each other of
// a new build's probation (probation.h), and their text forms.
//
// "kiroagt-probation": written by the build that installs, just before its
// swap script runs; names the new build and when its probation ends; counts
// the new build's starts; deleted once the new build is marked good or
// rolled back, or, with probation off, once it has told of its install.
// "kiroagt-rollback": written by a rolled-back build as it puts the previous
// one back; read by the previous build when it starts again (which reports
// it once) and by every self-updater of the folder, which does not fetch
// that server file again for a day unless it changes.
//
// Both are lines of "<key> <value>" after a first line naming the form; a
// value runs to the end of its line. Parsing is strict: a file that is not
// whole is no file.
#ifndef KIRO_SELFUPDATE_PROBATION_FILES_H_
#define KIRO_SELFUPDATE_PROBATION_FILES_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kiro::selfupdate {

inline constexpr char kProbationFileName[] = "kiroagt-probation";
inline constexpr char kRollbackFileName[] = "kiroagt-rollback";

// A server file, as the self-updater saw it when it fetched it.
struct ServerBuild {
  std::string sha256 = {};         // of the download, 64 lower-case hex digits
  int64_t length = 0;              // bytes, as the server's HEAD gave it (else the download's)
  std::string last_modified = {};  // the HEAD's Last-Modified text
};

struct ProbationState {
  ServerBuild build = {};            // the build on probation
  std::string previous_sha256 = {};  // of the build kept as "<name>.old"
  std::string previous = {};         // the previous build as people name it: "1.3.13 (<stamp>)"
  int64_t deadline_seconds = 0;      // Unix time; not marked good by then: rolled back
  int64_t starts = 0;                // starts of the new build so far
};

// The deadline of an install with probation off: the new build only tells of
// its install.
inline constexpr int64_t kNoProbation = 0;

struct RollbackRecord {
  ServerBuild build = {};  // the build rolled back
  std::string why = {};
  int64_t unix_seconds = 0;  // when it was rolled back
  bool reported = false;     // the previous build has logged it
  int64_t count = 0;         // rollbacks in this folder, this one included
};

// How long a rolled-back server file is not fetched again, unless it changes.
inline constexpr int64_t kRolledBackSkipSeconds = 86400;

std::string RenderProbationState(const ProbationState& state);
Result<ProbationState> ParseProbationState(std::string_view text);
std::string RenderRollbackRecord(const RollbackRecord& record);
Result<RollbackRecord> ParseRollbackRecord(std::string_view text);

// True while `record` keeps the server file of `last_modified` and `length`
// (-1: unknown, which matches any) from being fetched at `now_seconds`.
bool HoldsBack(const RollbackRecord& record, const std::string& last_modified, int64_t length,
               int64_t now_seconds);

// The build as the log and the events name it.
std::string DescribeBuild(const ServerBuild& build);

std::string Sha256Hex(const std::array<uint8_t, 32>& digest);

// The SHA-256 of the file at `path`, in hex; the file read whole (a build).
Result<std::string> FileSha256(const std::string& path);

// The files as found at `path`; nullopt when there is none or it is not
// whole (a file being replaced is renamed into place, so never a part).
std::optional<ProbationState> LoadProbationState(const std::string& path);
std::optional<RollbackRecord> LoadRollbackRecord(const std::string& path);

}  // namespace kiro::selfupdate

#endif  // KIRO_SELFUPDATE_PROBATION_FILES_H_
