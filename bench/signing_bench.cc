// Building and signing an UpdateDomainRecord request, beside its floor: one
// HMAC-SHA1 over a string to sign of the same length with the same key.
#include <benchmark/benchmark.h>

#include <string>

#include "agent/credentials.h"
#include "dnsapi/api_request.h"
#include "platform/clock.h"
#include "platform/crypto.h"

namespace kiro::dnsapi {
namespace {

const AccessKeyPair kKeys = {"LTAI5tBenchmarkKeyId0000", "BenchmarkSecretNotARealOne0000"};

// The request the updater sends for one node record, built as it builds it:
// with the real clock and the OS random source.
Result<platform::HttpRequest> BuildUpdate(ApiRequest& request, platform::Clock& clock) {
  request = NewApiRequest(kUpdateDomainRecord);
  request.scheme = "HTTPS";
  request.host = "alidns.cn-hangzhou.aliyuncs.com";
  request.SetParam("RecordId", "9999985");
  request.SetParam("RR", "web1");
  request.SetParam("Type", "A");
  request.SetParam("Value", "203.0.113.7");
  return BuildHttpRequest(request, "cn-hangzhou", kKeys, "", clock,
                          platform::RandomSource::System());
}

void SignUpdateDomainRecord(benchmark::State& state) {
  const std::unique_ptr<platform::Clock> clock = platform::Clock::Create();
  ApiRequest request;
  for (auto _ : state) {
    Result<platform::HttpRequest> http = BuildUpdate(request, *clock);
    if (!http.ok()) {
      state.SkipWithError("the request could not be built");
      break;
    }
    benchmark::DoNotOptimize(http);
  }
  state.counters["sts_bytes"] = static_cast<double>(request.string_to_sign.size());
}
BENCHMARK(SignUpdateDomainRecord);

void RawHmacSha1(benchmark::State& state) {
  const std::unique_ptr<platform::Clock> clock = platform::Clock::Create();
  ApiRequest request;
  if (!BuildUpdate(request, *clock).ok()) {
    state.SkipWithError("the request could not be built");
    return;
  }
  const std::string data(request.string_to_sign.size(), 'x');
  const std::string key = kKeys.secret + "&";
  for (auto _ : state) {
    benchmark::DoNotOptimize(platform::HmacSha1(key, data));
  }
  state.counters["sts_bytes"] = static_cast<double>(data.size());
}
BENCHMARK(RawHmacSha1);

}  // namespace
}  // namespace kiro::dnsapi
