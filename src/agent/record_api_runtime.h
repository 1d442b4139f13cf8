// The API runtime of one run's record operations, built whole, the same way
// for the long-running agent and for -once: the process's runtime (`main`'s)
// joined with the run's guards, the clock correction that stamps every
// request (dnsapi/clock_skew.h) and, when paced, the bound on the requests
// sent (dnsapi/call_pacer.h).
#ifndef KIRO_AGENT_RECORD_API_RUNTIME_H_
#define KIRO_AGENT_RECORD_API_RUNTIME_H_

#include <cstdint>
#include <functional>
#include <optional>

#include "base/logger.h"
#include "dnsapi/api_runtime.h"
#include "dnsapi/call_pacer.h"
#include "dnsapi/clock_skew.h"
#include "platform/clock.h"

namespace kiro {

// Owns the guards its runtime points at, so every client of `runtime()` must
// be gone before it is. Read-only once built; the guards are thread-safe.
class RecordApiRuntime {
 public:
  // `process`, `log`, `clock` and `sleeper` are not owned and must outlive
  // this object. `log` gets the clock correction's lines; `clock_offset`,
  // when given, is told every offset measured. `pacing`, when given, bounds
  // the requests sent after failures (dnsapi/call_pacer.h), timed by `clock`
  // and `sleeper`.
  RecordApiRuntime(const dnsapi::ApiRuntime& process, Logger& log,
                   std::function<void(int64_t)> clock_offset,
                   std::optional<dnsapi::CallPacer::Mode> pacing, platform::Clock& clock,
                   platform::Sleeper& sleeper);
  RecordApiRuntime(const RecordApiRuntime&) = delete;
  RecordApiRuntime& operator=(const RecordApiRuntime&) = delete;

  const dnsapi::ApiRuntime& runtime() const { return runtime_; }

 private:
  dnsapi::ClockSkew skew_;
  std::optional<dnsapi::CallPacer> pacer_;
  const dnsapi::ApiRuntime runtime_;
};

}  // namespace kiro

#endif  // KIRO_AGENT_RECORD_API_RUNTIME_H_
