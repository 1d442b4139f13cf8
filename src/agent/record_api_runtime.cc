#include "agent/record_api_runtime.h"

#include <utility>

namespace kiro {
namespace {

dnsapi::ApiRuntime Guarded(const dnsapi::ApiRuntime& process, dnsapi::ClockSkew* skew,
                           dnsapi::CallPacer* pacer) {
  dnsapi::ApiRuntime runtime = process;
  runtime.clock_skew = skew;
  runtime.pacer = pacer;
  return runtime;
}

}  // namespace

RecordApiRuntime::RecordApiRuntime(const dnsapi::ApiRuntime& process, Logger& log,
                                   std::function<void(int64_t)> clock_offset,
                                   std::optional<dnsapi::CallPacer::Mode> pacing,
                                   platform::Clock& clock, platform::Sleeper& sleeper)
    : skew_(log, std::move(clock_offset)),
      pacer_(pacing ? std::optional<dnsapi::CallPacer>(std::in_place, clock, sleeper, *pacing)
                    : std::nullopt),
      runtime_(Guarded(process, &skew_, pacer_ ? &*pacer_ : nullptr)) {}

}  // namespace kiro
