// `ApiRuntime`: the process-wide state of the API client and the
// collaborators every `ApiClient` works with.
//
// Process-wide, shared by every client and every task: the location cache,
// the compiled endpoint table (parsed once, on first use), the API trace
// with its switch, and the start-up overrides of the two hosts. Each client
// adds its own connection pool, made by `new_transport` at its first
// exchange.
//
// Start-up overrides, read once like DEBUG, for private endpoints and local
// testing (each "host" or "host:port"):
//   - KIRO_API_ENDPOINT replaces the compiled table's "alidns" endpoint
//     (build constant kApiEndpoint);
//   - KIRO_LOCATION_ENDPOINT replaces the location service host (build
//     constant kLocationEndpoint).
#ifndef KIRO_DNSAPI_API_RUNTIME_H_
#define KIRO_DNSAPI_API_RUNTIME_H_

#include <functional>
#include <memory>
#include <string>

#include "dnsapi/api_trace.h"
#include "dnsapi/endpoint_table.h"
#include "dnsapi/location_cache.h"
#include "platform/clock.h"
#include "platform/crypto.h"
#include "platform/http_transport.h"
#include "platform/proxy_env.h"

namespace kiro::dnsapi {

using TransportFactory = std::function<std::unique_ptr<platform::HttpTransport>()>;

// None of the pointers is owned; all must outlive every client that uses
// the runtime. Tests build their own with fakes.
struct ApiRuntime {
  platform::Clock* clock = nullptr;          // time stamps, cache ages
  platform::RandomSource* random = nullptr;  // signature nonces
  TransportFactory new_transport;            // one connection pool per client
  platform::EnvLookup env;                   // the proxy variables, read at each call
  const ApiTrace* trace = nullptr;
  LocationCache* location_cache = nullptr;
  const EndpointTable* endpoint_table = nullptr;
  std::string location_host;  // the endpoint-location service
};

// What the process's runtime takes from the environment at start.
struct ApiRuntimeSettings {
  bool trace_on = false;      // DEBUG holds the item "sdk"
  std::string api_endpoint;   // KIRO_API_ENDPOINT, else the build constant
  std::string location_host;  // KIRO_LOCATION_ENDPOINT, else the build constant
};

// Reads the settings above; an empty override counts as unset.
ApiRuntimeSettings ReadApiRuntimeSettings(const platform::EnvLookup& env);

// Sets up the process's runtime from `env`: reads DEBUG and the two host
// overrides, and composes the user-agent text. The agent calls it once at
// start, before any task; only the first call of the process (or the first
// use of ProcessApiRuntime) has an effect.
void InitApiRuntime(const platform::EnvLookup& env);

// The process's runtime: system clock and random source, the curl (or
// WinHTTP) transport, the process environment, the trace on standard output.
// Set up from the process environment on first use when InitApiRuntime was
// not called. Read-only afterwards; safe from any thread.
const ApiRuntime& ProcessApiRuntime();

}  // namespace kiro::dnsapi

#endif  // KIRO_DNSAPI_API_RUNTIME_H_
