// The environment's default proxy rules, as an ordinary HTTP client applies
// them, for the IP-echo and update requests. Pure logic, shared by every OS;
// only the transport that uses the answer differs.
#ifndef KIRO_PLATFORM_PROXY_ENV_H_
#define KIRO_PLATFORM_PROXY_ENV_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kiro::platform {

// Looks up one environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The lookup of this process's environment (platform::GetEnv).
EnvLookup ProcessEnv();

// The proxy URL for `url`, or "" for a direct connection.
std::string EnvironmentProxyFor(std::string_view url, const EnvLookup& env);

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_PROXY_ENV_H_
