#include "agent/start_config.h"

#include <charconv>
#include <cstdint>

#include "base/build_constants.h"
#include "base/result.h"
#include "dnsapi/api_trace.h"

namespace kiro {
namespace {

using Copy = ServiceCopy;
using V = StartVariables;

// Every variable the agent reads, what it is for, and whether -service
// install copies it into the service's environment.
constexpr StartVariable kTable[] = {
    // The access key pair (credentials.h). Never copied: the service reads
    // the file that -service install names in KIRO_CREDENTIALS_FILE.
    {"ALIBABA_CLOUD_ACCESS_KEY_ID", &V::access_key_id, Copy::kNo},
    {"ALIBABA_CLOUD_ACCESS_KEY_SECRET", &V::access_key_secret, Copy::kNo},
    {"KIRO_CREDENTIALS_FILE", &V::credentials_file, Copy::kNo},
    // The API trace switch and the host overrides (dnsapi/api_runtime.h).
    {"DEBUG", &V::debug, Copy::kYes},
    {"KIRO_API_ENDPOINT", &V::api_endpoint, Copy::kYes},
    {"KIRO_LOCATION_ENDPOINT", &V::location_endpoint, Copy::kYes},
    // The bound on the agent's API requests, off for local testing only.
    {"KIRO_API_PACING", &V::api_pacing, Copy::kNo},
    // The update server override, the rollout spread (selfupdate/auto_update.h)
    // and a new build's probation (selfupdate/probation.h).
    {"KIRO_UPDATE_HOST", &V::update_host, Copy::kYes},
    {"KIRO_UPDATE_SPREAD", &V::update_spread, Copy::kYes},
    {"KIRO_UPDATE_PROBATION", &V::update_probation, Copy::kYes},
    // The webhook's body and its type (notify/webhook.h).
    {"KIRO_WEBHOOK_BODY", &V::webhook_body, Copy::kYes},
    {"KIRO_WEBHOOK_CONTENT_TYPE", &V::webhook_content_type, Copy::kYes},
    // Proxies of every request (platform/proxy_env.h, dnsapi/api_proxy.h).
    {"HTTPS_PROXY", &V::HTTPS_PROXY, Copy::kWithoutCredentials},
    {"https_proxy", &V::https_proxy, Copy::kWithoutCredentials},
    {"HTTP_PROXY", &V::HTTP_PROXY, Copy::kWithoutCredentials},
    {"http_proxy", &V::http_proxy, Copy::kWithoutCredentials},
    {"NO_PROXY", &V::NO_PROXY, Copy::kYes},
    {"no_proxy", &V::no_proxy, Copy::kYes},
    // The trust store of every HTTPS request (platform/http_transport.h).
    // Not copied: Windows builds trust the system's store.
    {"SSL_CERT_FILE", &V::ssl_cert_file, Copy::kNo},
};

// The value, or "" when unset.
std::string Text(const std::optional<std::string>& value) { return value.value_or(""); }

// The value when set and not empty, otherwise `fallback`.
std::string Override(const std::optional<std::string>& value, const char* fallback) {
  return value && !value->empty() ? *value : std::string(fallback);
}

// Whole seconds from 0 to `max`; else the note that `fallback` was taken.
Result<int64_t> ParseSeconds(const char* name, const std::string& text, int64_t max,
                             int64_t fallback) {
  int64_t value = -1;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || value < 0 || value > max) {
    return Error::Plain(std::string(name) + " \"" + text +
                        "\" is not a number of seconds from 0 to " + std::to_string(max) + "; " +
                        std::to_string(fallback) + " taken");
  }
  return value;
}

selfupdate::UpdateSettings UpdateSettingsFrom(const StartVariables& vars) {
  selfupdate::UpdateSettings update;
  update.update_host = Override(vars.update_host, build::kUpdateHost);
  if (vars.update_spread) {
    const Result<int64_t> seconds =
        ParseSeconds("KIRO_UPDATE_SPREAD", *vars.update_spread, selfupdate::kMaxUpdateSpreadSeconds,
                     selfupdate::kDefaultUpdateSpreadSeconds);
    if (seconds.ok()) {
      update.spread_seconds = seconds.value();
    } else {
      update.spread_note = seconds.error().Text();
    }
  }
  if (vars.update_probation) {
    const Result<int64_t> seconds =
        ParseSeconds("KIRO_UPDATE_PROBATION", *vars.update_probation,
                     selfupdate::kMaxProbationSeconds, selfupdate::kDefaultProbationSeconds);
    if (seconds.ok()) {
      update.probation_seconds = seconds.value();
    } else {
      update.probation_note = seconds.error().Text();
    }
  }
  return update;
}

}  // namespace

std::span<const StartVariable> StartVariableTable() { return kTable; }

StartVariables ReadStartVariables(const VariableReader& read) {
  StartVariables vars;
  for (const StartVariable& variable : kTable) vars.*variable.text = read(variable.name);
  return vars;
}

StartConfig StartConfigFrom(const StartVariables& vars) {
  const platform::ProxyVariables proxies{.HTTPS_PROXY = Text(vars.HTTPS_PROXY),
                                         .https_proxy = Text(vars.https_proxy),
                                         .HTTP_PROXY = Text(vars.HTTP_PROXY),
                                         .http_proxy = Text(vars.http_proxy),
                                         .NO_PROXY = Text(vars.NO_PROXY),
                                         .no_proxy = Text(vars.no_proxy)};
  StartConfig config;
  config.api.trace_on = dnsapi::TraceSwitchFromDebug(vars.debug);
  config.api.api_endpoint = Override(vars.api_endpoint, build::kApiEndpoint);
  config.api.location_host = Override(vars.location_endpoint, build::kLocationEndpoint);
  config.api.proxy = dnsapi::ApiProxyRules(proxies);
  config.web_proxy = platform::WebProxyRules(proxies);
  config.update = UpdateSettingsFrom(vars);
  config.webhook.body_template = Text(vars.webhook_body);
  // A line break in a header's value would start a header of its own.
  const std::string content_type = Override(vars.webhook_content_type, "application/json");
  if (content_type.find_first_of("\r\n") == std::string::npos) {
    config.webhook.content_type = content_type;
  }
  config.transport.ca_file = Text(vars.ssl_cert_file);
  config.api_pacing = vars.api_pacing != "off";
  return config;
}

}  // namespace kiro
