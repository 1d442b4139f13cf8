// The API trace: an optional record of the API client's exchanges on
// standard output, switched on for the whole process by the environment
// variable DEBUG (read once, at start; see api_runtime.h).
//
// Each trace line is written with a line end appended, in one Write, so lines
// of concurrent calls may interleave but are never torn. The access key ID
// never appears in full: every line is masked by MaskAccessKeyIds
// (base/key_id_mask.h), which cuts every "AccessKeyId" value to its first
// four characters followed by "****". The secret never reaches the trace at
// all.
#ifndef KIRO_DNSAPI_API_TRACE_H_
#define KIRO_DNSAPI_API_TRACE_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/line_sink.h"

namespace kiro::dnsapi {

// True when `debug`, the value of DEBUG, split at commas, has an item exactly
// equal to "sdk": letter case significant, items not trimmed.
bool TraceSwitchFromDebug(const std::optional<std::string>& debug);

class ApiTrace {
 public:
  // `sink` is not owned and must outlive the trace.
  ApiTrace(bool on, LineSink& sink) : on_(on), sink_(sink) {}

  bool on() const { return on_; }

  // When the trace is on: writes `text`, masked, with a line end appended.
  // Safe from several threads at once.
  void Line(std::string_view text) const;

 private:
  const bool on_;
  LineSink& sink_;
};

}  // namespace kiro::dnsapi

#endif  // KIRO_DNSAPI_API_TRACE_H_
