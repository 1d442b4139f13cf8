// `ApiRuntime`: the process-wide state of the API client and the
// collaborators every `ApiClient` works with.
//
// Process-wide, shared by every client and every task: the location cache,
// the compiled endpoint table, the API trace with its switch, the proxy
// rules and the start-up overrides of the two hosts. Each client adds its own
// connection pool, made by `new_transport` at its first exchange. `main`
// builds the process's runtime once (`OwnedApiRuntime`) from the settings the
// start configuration read (agent/start_config.h); tests build theirs with
// fakes.
//
// Start-up overrides, for private endpoints and local testing (each "host"
// or "host:port"):
//   - KIRO_API_ENDPOINT replaces the compiled table's "alidns" endpoint
//     (build constant kApiEndpoint);
//   - KIRO_LOCATION_ENDPOINT replaces the location service host (build
//     constant kLocationEndpoint).
#ifndef KIRO_DNSAPI_API_RUNTIME_H_
#define KIRO_DNSAPI_API_RUNTIME_H_

#include <functional>
#include <memory>
#include <string>

#include "base/logger.h"
#include "dnsapi/api_proxy.h"
#include "dnsapi/api_trace.h"
#include "dnsapi/call_pacer.h"
#include "dnsapi/clock_skew.h"
#include "dnsapi/endpoint_table.h"
#include "dnsapi/location_cache.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/http_transport.h"

namespace kiro::dnsapi {

using TransportFactory = std::function<std::unique_ptr<platform::HttpTransport>()>;

// None of the pointers is owned; all must outlive every client that uses
// the runtime.
struct ApiRuntime {
  platform::Clock* clock = nullptr;          // time stamps, cache ages
  platform::RandomSource* random = nullptr;  // signature nonces
  TransportFactory new_transport;            // one connection pool per client
  ApiProxyRules proxy;                       // chooses each call's proxy
  const ApiTrace* trace = nullptr;
  LocationCache* location_cache = nullptr;
  const EndpointTable* endpoint_table = nullptr;
  std::string location_host;  // the endpoint-location service
  // Process-wide guards of the agent's API use; none when null (tests of the
  // exchange itself).
  ClockSkew* clock_skew = nullptr;  // stamps requests with the service's time
  CallPacer* pacer = nullptr;       // bounds the requests sent per minute
};

// What the process's runtime takes from the start configuration.
struct ApiRuntimeSettings {
  bool trace_on = false;      // DEBUG holds the item "sdk"
  std::string api_endpoint;   // KIRO_API_ENDPOINT, else the build constant
  std::string location_host;  // KIRO_LOCATION_ENDPOINT, else the build constant
  ApiProxyRules proxy;        // parsed from the proxy variables
};

// The process's runtime together with the state it points at: the trace,
// the location cache and the endpoint table (parsed here, once). Clock,
// random source and trace sink are not owned and must outlive this object,
// which must outlive every client of `runtime()`. Read-only but for the
// cache, which guards itself: safe from any thread.
class OwnedApiRuntime {
 public:
  OwnedApiRuntime(const ApiRuntimeSettings& settings, platform::Clock& clock,
                  platform::RandomSource& random, TransportFactory new_transport,
                  LineSink& trace_sink);
  OwnedApiRuntime(const OwnedApiRuntime&) = delete;
  OwnedApiRuntime& operator=(const OwnedApiRuntime&) = delete;

  const ApiRuntime& runtime() const { return runtime_; }

 private:
  const ApiTrace trace_;
  LocationCache cache_;
  const EndpointTable table_;
  ApiRuntime runtime_;
};

}  // namespace kiro::dnsapi

#endif  // KIRO_DNSAPI_API_RUNTIME_H_
