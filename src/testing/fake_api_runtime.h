// An ApiRuntime made of fakes, for tests of the API client and the endpoint
// resolution: a fake clock and random source, one recording fake transport
// behind every connection pool the clients make, no proxy (set
// `runtime.proxy` to other rules), a captured trace, and its own location
// cache and endpoint table (the compiled text with kTableHost).
#ifndef KIRO_TESTING_FAKE_API_RUNTIME_H_
#define KIRO_TESTING_FAKE_API_RUNTIME_H_

#include <atomic>
#include <memory>
#include <string>

#include "dnsapi/api_runtime.h"
#include "testing/fake_clock.h"
#include "testing/fake_random.h"
#include "testing/fake_transport.h"
#include "testing/log_capture.h"

namespace kiro::testing {

class FakeApiRuntime {
 public:
  static constexpr char kTableHost[] = "dns.table.test";
  static constexpr char kLocationHost[] = "location.test";

  explicit FakeApiRuntime(bool trace_on = false)
      : trace(trace_on, trace_out), table(dnsapi::CompiledEndpointTableText(kTableHost)) {
    runtime.clock = &clock;
    runtime.random = &random;
    runtime.new_transport = [this] {
      ++pools_made;
      return BorrowTransport(transport);
    };
    runtime.trace = &trace;
    runtime.location_cache = &cache;
    runtime.endpoint_table = &table;
    runtime.location_host = kLocationHost;
  }

  FakeClock clock;
  FakeRandom random;
  FakeTransport transport;
  LogCapture trace_out;
  dnsapi::ApiTrace trace;
  dnsapi::LocationCache cache;
  dnsapi::EndpointTable table;
  std::atomic<int> pools_made{0};
  dnsapi::ApiRuntime runtime;
};

}  // namespace kiro::testing

#endif  // KIRO_TESTING_FAKE_API_RUNTIME_H_
