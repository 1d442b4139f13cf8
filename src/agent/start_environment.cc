#include "agent/start_environment.h"

#include <optional>
#include <string>
#include <utility>

#include "platform/system.h"

namespace kiro {
namespace {

constexpr const char* kVariables[] = {
    // The access key pair (credentials.h).
    "ALIBABA_CLOUD_ACCESS_KEY_ID",
    "ALIBABA_CLOUD_ACCESS_KEY_SECRET",
    "KIRO_CREDENTIALS_FILE",
    // The API trace switch and the host overrides (dnsapi/api_runtime.h).
    "DEBUG",
    "KIRO_API_ENDPOINT",
    "KIRO_LOCATION_ENDPOINT",
    // The bound on the agent's API requests, off for local testing only (run.cc).
    "KIRO_API_PACING",
    // The update server override and the rollout spread (selfupdate/auto_update.h).
    "KIRO_UPDATE_HOST",
    "KIRO_UPDATE_SPREAD",
    // Proxies of every request (platform/proxy_env.h, dnsapi/api_proxy.h).
    "HTTPS_PROXY",
    "https_proxy",
    "HTTP_PROXY",
    "http_proxy",
    "NO_PROXY",
    "no_proxy",
    // The trust store of every transport (platform/http_transport.h).
    "SSL_CERT_FILE",
};

}  // namespace

Environment ReadStartEnvironment() {
  Environment::Vars vars;
  for (const char* name : kVariables) {
    std::optional<std::string> value = platform::GetEnv(name);
    if (value) vars.emplace(name, *std::move(value));
  }
  return Environment(std::move(vars));
}

}  // namespace kiro
