#include "agent/record_api_runtime.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "testing/fake_api_runtime.h"
#include "testing/log_capture.h"

namespace kiro {
namespace {

// The run's runtime shares the process's state (one location cache, one
// trace, one table for every run and task) and adds the run's own guards:
// always the clock correction, reporting what it measures, and the pacer
// only when asked.
TEST(RecordApiRuntime, JoinsTheRunsGuardsToTheProcesssRuntime) {
  for (const bool paced : {false, true}) {
    testing::FakeApiRuntime fake;
    testing::LogCapture log_sink;
    Logger log(fake.clock, log_sink);
    std::vector<int64_t> offsets;
    const RecordApiRuntime api(
        fake.runtime, log, [&offsets](int64_t seconds) { offsets.push_back(seconds); },
        paced ? std::optional(dnsapi::CallPacer::Mode::kWaits) : std::nullopt, fake.clock,
        fake.clock);
    const dnsapi::ApiRuntime& runtime = api.runtime();
    EXPECT_EQ(runtime.location_cache, &fake.cache);
    EXPECT_EQ(runtime.trace, &fake.trace);
    EXPECT_EQ(runtime.endpoint_table, &fake.table);
    EXPECT_EQ(runtime.clock, &fake.clock);
    EXPECT_EQ(runtime.location_host, testing::FakeApiRuntime::kLocationHost);
    EXPECT_EQ(runtime.pacer != nullptr, paced);
    ASSERT_NE(runtime.clock_skew, nullptr);
    runtime.clock_skew->Observe("Thu, 01 Jan 1970 01:00:00 GMT", 0, /*stamp_refused=*/false);
    EXPECT_EQ(offsets, std::vector<int64_t>{3600});
    EXPECT_EQ(fake.runtime.clock_skew, nullptr);  // the process's runtime is left as it was
    EXPECT_EQ(fake.runtime.pacer, nullptr);
  }
}

}  // namespace
}  // namespace kiro
