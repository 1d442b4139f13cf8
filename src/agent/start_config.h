// The start configuration: every environment variable the agent reads, in
// one table (start_config.cc), read once when the process starts and turned
// into the typed settings each part takes. Nothing below agent/ looks a
// variable up by name; `main` hands each part the setting it needs.
//
// The access key pair is made from the same reading but kept apart from the
// settings (credentials.h), so that the secret goes only to what signs
// requests. A variable that is not in the table is never read. Adding one
// takes a field of StartVariables, its line in the table, and the typed
// setting StartConfigFrom makes of it.
#ifndef KIRO_AGENT_START_CONFIG_H_
#define KIRO_AGENT_START_CONFIG_H_

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "dnsapi/api_runtime.h"
#include "notify/webhook.h"
#include "platform/http_transport.h"
#include "platform/proxy_env.h"
#include "selfupdate/auto_update.h"

namespace kiro {

// The text of each variable in the table as the process found it at start;
// nullopt when unset (every member starts so, for designated initializers).
// It holds the secret: it stays with the start code (`main`, -service
// install) and is never handed down.
struct StartVariables {
  std::optional<std::string> access_key_id = {};         // ALIBABA_CLOUD_ACCESS_KEY_ID
  std::optional<std::string> access_key_secret = {};     // ALIBABA_CLOUD_ACCESS_KEY_SECRET
  std::optional<std::string> credentials_file = {};      // KIRO_CREDENTIALS_FILE
  std::optional<std::string> debug = {};                 // DEBUG
  std::optional<std::string> api_endpoint = {};          // KIRO_API_ENDPOINT
  std::optional<std::string> location_endpoint = {};     // KIRO_LOCATION_ENDPOINT
  std::optional<std::string> api_pacing = {};            // KIRO_API_PACING
  std::optional<std::string> update_host = {};           // KIRO_UPDATE_HOST
  std::optional<std::string> update_spread = {};         // KIRO_UPDATE_SPREAD
  std::optional<std::string> update_probation = {};      // KIRO_UPDATE_PROBATION
  std::optional<std::string> webhook_body = {};          // KIRO_WEBHOOK_BODY
  std::optional<std::string> webhook_content_type = {};  // KIRO_WEBHOOK_CONTENT_TYPE
  std::optional<std::string> HTTPS_PROXY = {};
  std::optional<std::string> https_proxy = {};
  std::optional<std::string> HTTP_PROXY = {};
  std::optional<std::string> http_proxy = {};
  std::optional<std::string> NO_PROXY = {};
  std::optional<std::string> no_proxy = {};
  std::optional<std::string> ssl_cert_file = {};  // SSL_CERT_FILE
};

// What -service install does with a variable of the installer's environment
// (service_command.h).
enum class ServiceCopy {
  kNo,   // not copied: a secret, or what the service sets or ignores itself
  kYes,  // copied as it is, when set
  // Copied as it is, when set; an installer whose value carries a user name
  // or password is refused, since every user may read the copy.
  kWithoutCredentials,
};

// One line of the table.
struct StartVariable {
  const char* name;
  std::optional<std::string> StartVariables::*text;  // where its value goes
  ServiceCopy service;
};

// The table, in the order the service's environment lists what it copies.
std::span<const StartVariable> StartVariableTable();

// Reads one variable; nullopt when it is unset.
using VariableReader = std::function<std::optional<std::string>(const char* name)>;

// Asks `read` (the process environment: platform::GetEnv) for each variable
// of the table, once each, and for nothing else.
StartVariables ReadStartVariables(const VariableReader& read);

// The typed settings: everything the variables configure but the key pair.
// An empty value counts as unset unless said otherwise.
struct StartConfig {
  // DEBUG (the trace when it holds the item "sdk"), KIRO_API_ENDPOINT and
  // KIRO_LOCATION_ENDPOINT (else the build's), the API calls' proxy rules.
  dnsapi::ApiRuntimeSettings api;
  // The proxy rules of the IP-echo and update requests.
  platform::WebProxyRules web_proxy;
  // KIRO_UPDATE_HOST, KIRO_UPDATE_SPREAD and KIRO_UPDATE_PROBATION.
  selfupdate::UpdateSettings update;
  // KIRO_WEBHOOK_BODY and KIRO_WEBHOOK_CONTENT_TYPE (else application/json):
  // the body and type of -webhook's POST. The URL is the flag's.
  notify::WebhookSettings webhook;
  // SSL_CERT_FILE: the trust store of every HTTPS request.
  platform::TransportOptions transport;
  // False only with KIRO_API_PACING=off, which the load tests of a local
  // simulator set: no bound on the record operations' requests.
  bool api_pacing = true;
};

// Never fails: a KIRO_UPDATE_SPREAD or KIRO_UPDATE_PROBATION that is no
// number of seconds leaves the default and a note to log
// (UpdateSettings::spread_note, probation_note), and a proxy
// variable that is no URL fails each API call (dnsapi/api_proxy.h).
StartConfig StartConfigFrom(const StartVariables& vars);

}  // namespace kiro

#endif  // KIRO_AGENT_START_CONFIG_H_
