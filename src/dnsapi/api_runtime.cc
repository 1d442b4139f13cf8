#include "dnsapi/api_runtime.h"

#include <optional>
#include <utility>

#include "base/build_constants.h"

namespace kiro::dnsapi {
namespace {

std::string Override(const platform::EnvLookup& env, const char* name, const char* fallback) {
  std::optional<std::string> value = env(name);
  return value && !value->empty() ? *value : std::string(fallback);
}

}  // namespace

ApiRuntimeSettings ReadApiRuntimeSettings(const platform::EnvLookup& env) {
  ApiRuntimeSettings settings;
  settings.trace_on = TraceSwitchFromDebug(env("DEBUG"));
  settings.api_endpoint = Override(env, "KIRO_API_ENDPOINT", build::kApiEndpoint);
  settings.location_host = Override(env, "KIRO_LOCATION_ENDPOINT", build::kLocationEndpoint);
  return settings;
}

OwnedApiRuntime::OwnedApiRuntime(const ApiRuntimeSettings& settings, platform::Clock& clock,
                                 platform::RandomSource& random, TransportFactory new_transport,
                                 platform::EnvLookup env, LineSink& trace_sink)
    : trace_(settings.trace_on, trace_sink),
      table_(CompiledEndpointTableText(settings.api_endpoint)) {
  runtime_.clock = &clock;
  runtime_.random = &random;
  runtime_.new_transport = std::move(new_transport);
  runtime_.env = std::move(env);
  runtime_.trace = &trace_;
  runtime_.location_cache = &cache_;
  runtime_.endpoint_table = &table_;
  runtime_.location_host = settings.location_host;
}

}  // namespace kiro::dnsapi
