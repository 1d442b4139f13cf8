#include "dnsapi/api_runtime.h"

#include <mutex>
#include <optional>

#include "agent/build_constants.h"
#include "dnsapi/api_request.h"
#include "platform/console.h"

namespace kiro::dnsapi {
namespace {

std::once_flag g_init;
ApiRuntime* g_runtime = nullptr;  // written once, under g_init

std::string Override(const platform::EnvLookup& env, const char* name, const char* fallback) {
  std::optional<std::string> value = env(name);
  return value && !value->empty() ? *value : std::string(fallback);
}

void Init(const platform::EnvLookup& env) {
  const ApiRuntimeSettings settings = ReadApiRuntimeSettings(env);
  // Kept for the life of the process: tasks use them until it ends.
  static const std::unique_ptr<platform::Clock> clock = platform::Clock::Create();
  static const ApiTrace trace(settings.trace_on, platform::StandardOutput());
  static LocationCache cache;
  static const EndpointTable table(CompiledEndpointTableText(settings.api_endpoint));
  static ApiRuntime runtime;
  runtime.clock = clock.get();
  runtime.random = &platform::RandomSource::System();
  runtime.new_transport = [] { return platform::HttpTransport::Create(); };
  runtime.env = platform::ProcessEnv();
  runtime.trace = &trace;
  runtime.location_cache = &cache;
  runtime.endpoint_table = &table;
  runtime.location_host = settings.location_host;
  (void)UserAgent();
  g_runtime = &runtime;
}

}  // namespace

ApiRuntimeSettings ReadApiRuntimeSettings(const platform::EnvLookup& env) {
  ApiRuntimeSettings settings;
  settings.trace_on = TraceSwitchFromDebug(env("DEBUG"));
  settings.api_endpoint = Override(env, "KIRO_API_ENDPOINT", build::kApiEndpoint);
  settings.location_host = Override(env, "KIRO_LOCATION_ENDPOINT", build::kLocationEndpoint);
  return settings;
}

void InitApiRuntime(const platform::EnvLookup& env) {
  std::call_once(g_init, [&env] { Init(env); });
}

const ApiRuntime& ProcessApiRuntime() {
  std::call_once(g_init, [] { Init(platform::ProcessEnv()); });
  return *g_runtime;
}

}  // namespace kiro::dnsapi
