#include "dnsapi/api_runtime.h"

#include <utility>

namespace kiro::dnsapi {

OwnedApiRuntime::OwnedApiRuntime(const ApiRuntimeSettings& settings, platform::Clock& clock,
                                 platform::RandomSource& random, TransportFactory new_transport,
                                 LineSink& trace_sink)
    : trace_(settings.trace_on, trace_sink),
      table_(CompiledEndpointTableText(settings.api_endpoint)) {
  runtime_.clock = &clock;
  runtime_.random = &random;
  runtime_.new_transport = std::move(new_transport);
  runtime_.proxy = settings.proxy;
  runtime_.trace = &trace_;
  runtime_.location_cache = &cache_;
  runtime_.endpoint_table = &table_;
  runtime_.location_host = settings.location_host;
}

}  // namespace kiro::dnsapi
