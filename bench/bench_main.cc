// Runs the benchmarks and, after the usual table, prints each measured cost
// as a multiple of its floor with the target it should stay within, and each
// measured latency beside its bound.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Ratio {
  const char* measured;
  const char* floor;
  double target;
};

// Each benchmark beside the floor it is judged against.
constexpr Ratio kRatios[] = {
    {"SignUpdateDomainRecord", "RawHmacSha1", 4.0},
    {"DecodeDescribeDomainRecords", "PlainJsonParse", 3.0},
};

// Each latency (its counters p50_ms and p95_ms) beside the bound its 95th
// percentile should stay under.
struct Bound {
  const char* measured;
  double target_ms;
};

constexpr Bound kBounds[] = {
    {"IfaceChangeToUpdate", 50.0},
};

// The console table, plus the CPU time per iteration (in seconds) of every
// benchmark: of its median when it was repeated, else of its one run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Plain text, so that the figures can be pasted as they are.
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (run.run_type == Run::RT_Aggregate && !median) continue;
      const std::string name = run.run_name.function_name;
      if (!median && medians_.count(name) != 0) continue;
      seconds_[name] = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      if (median) medians_.insert(name);
      const auto p50 = run.counters.find("p50_ms");
      const auto p95 = run.counters.find("p95_ms");
      if (p50 != run.counters.end() && p95 != run.counters.end()) {
        percentiles_[name] = {p50->second.value, p95->second.value};
      }
    }
  }

  // Prints one line per ratio, and whether it is within its target.
  void PrintRatios() const {
    std::printf("\nCPU time as a multiple of its floor:\n");
    for (const Ratio& r : kRatios) {
      const auto m = seconds_.find(r.measured);
      const auto f = seconds_.find(r.floor);
      if (m == seconds_.end() || f == seconds_.end() || f->second <= 0) continue;
      const double ratio = m->second / f->second;
      std::printf("%-28s %6.2fx %-16s (target %.0fx: %s)\n", r.measured, ratio, r.floor, r.target,
                  ratio <= r.target ? "met" : "missed");
    }
  }

  // Prints one line per latency measured, and whether its 95th percentile
  // is under its bound.
  void PrintBounds() const {
    bool header = false;
    for (const Bound& b : kBounds) {
      const auto found = percentiles_.find(b.measured);
      if (found == percentiles_.end()) continue;
      if (!header) std::printf("\nLatency, median and 95th percentile:\n");
      header = true;
      const auto [p50, p95] = found->second;
      std::printf("%-28s %6.1f ms %6.1f ms (target under %.0f ms: %s)\n", b.measured, p50, p95,
                  b.target_ms, p95 < b.target_ms ? "met" : "missed");
    }
  }

 private:
  std::map<std::string, double> seconds_;
  std::set<std::string> medians_;
  std::map<std::string, std::pair<double, double>> percentiles_;  // p50, p95 in ms
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  reporter.PrintBounds();
  benchmark::Shutdown();
  return 0;
}
