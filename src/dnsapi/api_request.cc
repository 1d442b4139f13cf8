#include "dnsapi/api_request.h"

#include <initializer_list>
#include <utility>

#include "base/build_constants.h"
#include "base/text.h"
#include "dnsapi/percent_encode.h"
#include "dnsapi/signer.h"

namespace kiro::dnsapi {
namespace {

std::vector<ActionParam> QueryParams(std::initializer_list<const char*> names) {
  std::vector<ActionParam> params;
  params.reserve(names.size());
  for (const char* name : names) params.push_back({name, ParamPlace::kQuery, ""});
  return params;
}

// The parameters each action declares. The agent sets only a few of them;
// the rest stay empty and are never sent.
std::vector<ActionParam> DeclaredParams(std::string_view action_name) {
  if (action_name == kDescribeDomainRecords) {
    return QueryParams({"DomainName", "PageSize", "ValueKeyWord", "GroupId", "OrderBy",
                        "PageNumber", "UserClientIp", "SearchMode", "Lang", "KeyWord",
                        "TypeKeyWord", "RRKeyWord", "Direction"});
  }
  if (action_name == kDescribeSubDomainRecords) {
    return QueryParams({"SubDomain", "DomainName", "Type", "Line", "PageNumber", "PageSize",
                        "UserClientIp", "Lang"});
  }
  if (action_name == kAddDomainRecord) {
    return QueryParams(
        {"DomainName", "RR", "Type", "Value", "Line", "UserClientIp", "Lang", "Priority", "TTL"});
  }
  if (action_name == kUpdateDomainRecord) {
    return QueryParams(
        {"RecordId", "RR", "Type", "Value", "Line", "UserClientIp", "Lang", "Priority", "TTL"});
  }
  return {};
}

ApiRequest BaseRequest(std::string_view product, std::string_view version,
                       std::string_view action_name, std::string_view invoke_type) {
  ApiRequest r;
  r.method = "POST";
  r.accept_format = "JSON";
  r.product = product;
  r.version = version;
  r.action_name = action_name;
  r.headers["x-sdk-client"] = kClientToken;
  r.headers["x-sdk-invoke-type"] = invoke_type;
  r.headers["Accept-Encoding"] = "identity";
  return r;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || IsDigit(c) || c == '-' || c == '.' ||
         c == '_';
}

bool IsHexOrColon(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

bool AllOf(std::string_view text, bool (*pred)(char)) {
  for (const char c : text) {
    if (!pred(c)) return false;
  }
  return true;
}

// A host as it may stand in the URL: a DNS name or IPv4 address, or an IPv6
// address in brackets, optionally followed by ":" and a port. Anything else
// (a blank, "/", "?", "@", "#", control bytes) could change what the URL
// means, so it is refused before anything is sent.
bool IsValidHost(std::string_view host) {
  std::string_view name = host;
  std::string_view port;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(1, close - 1);
    if (name.empty() || !AllOf(name, IsHexOrColon)) return false;
    std::string_view rest = host.substr(close + 1);
    if (rest.empty()) return true;
    if (rest.front() != ':') return false;
    port = rest.substr(1);
  } else {
    const size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
      name = host.substr(0, colon);
      port = host.substr(colon + 1);
      if (port.empty()) return false;
    }
    if (name.empty() || !AllOf(name, IsNameChar)) return false;
  }
  return AllOf(port, IsDigit);
}

Result<std::string> ComposeUrl(const ApiRequest& request) {
  const std::string scheme = AsciiLower(request.scheme);
  if (scheme != "http" && scheme != "https") {
    return Error::Plain("unsupported protocol scheme \"" + request.scheme + "\"");
  }
  if (!AllOf(request.port, IsDigit)) {
    return Error::Plain("invalid port \"" + request.port + "\" in the request URL");
  }
  std::string authority = request.host;
  if (!request.port.empty()) authority += ":" + request.port;
  if (!IsValidHost(authority)) {
    return Error::Plain("invalid host \"" + request.host + "\" in the request URL");
  }
  std::string url = scheme + "://" + authority;
  url += "/?";
  url += FormEncode(request.query_params);
  return url;
}

#define KIRO_STRINGIFY_INNER(x) #x
#define KIRO_STRINGIFY(x) KIRO_STRINGIFY_INNER(x)

}  // namespace

bool ApiRequest::SetParam(std::string_view name, std::string value) {
  for (ActionParam& p : action_params) {
    if (p.name == name) {
      p.value = std::move(value);
      return true;
    }
  }
  return false;
}

bool ApiRequest::SetParam(std::string_view name, int64_t value) {
  return SetParam(name, std::to_string(value));
}

std::string ApiRequest::Param(std::string_view name) const {
  for (const ActionParam& p : action_params) {
    if (p.name == name) return p.value;
  }
  return "";
}

ApiRequest NewApiRequest(std::string_view action_name) {
  ApiRequest r = BaseRequest("Alidns", "2015-01-09", action_name, "normal");
  r.location_service_code = "alidns";
  r.endpoint_type = "openAPI";
  r.action_params = DeclaredParams(action_name);
  return r;
}

ApiRequest NewCommonRequest(std::string_view product, std::string_view version,
                            std::string_view action_name) {
  return BaseRequest(product, version, action_name, "common");
}

Result<platform::HttpRequest> BuildHttpRequest(ApiRequest& request, std::string_view region_id,
                                               const AccessKeyPair& keys,
                                               std::string_view extra_user_agent,
                                               platform::Clock& clock,
                                               platform::RandomSource& random) {
  request.headers["x-sdk-core-version"] = kCoreVersion;
  for (const ActionParam& p : request.action_params) {
    if (p.value.empty()) continue;
    ParamMap& target = p.place == ParamPlace::kQuery ? request.query_params : request.form_params;
    target[p.name] = p.value;
  }
  if (Error err = SignApiRequest(request, keys, region_id, clock, random)) return err;

  Result<std::string> url = ComposeUrl(request);
  if (!url.ok()) return url.error();

  platform::HttpRequest http;
  http.method = request.method;
  http.url = std::move(url).value();
  if (!request.form_params.empty()) http.body = FormEncode(request.form_params);
  http.headers.reserve(request.headers.size() + 1);
  for (const auto& [name, value] : request.headers) http.headers.push_back({name, value});
  std::string agent = UserAgent();
  if (!extra_user_agent.empty()) {
    agent += " Extra/";
    agent += extra_user_agent;
  }
  http.headers.push_back({"User-Agent", std::move(agent)});
  return http;
}

std::string_view RuntimeToken() {
#if defined(__clang__)
  return "clang/" KIRO_STRINGIFY(__clang_major__) "." KIRO_STRINGIFY(
      __clang_minor__) "." KIRO_STRINGIFY(__clang_patchlevel__);
#elif defined(__GNUC__)
  return "gcc/" KIRO_STRINGIFY(__GNUC__) "." KIRO_STRINGIFY(__GNUC_MINOR__) "." KIRO_STRINGIFY(
      __GNUC_PATCHLEVEL__);
#elif defined(_MSC_FULL_VER)
  return "msvc/" KIRO_STRINGIFY(_MSC_FULL_VER);
#else
  return "c++/" KIRO_STRINGIFY(__cplusplus);
#endif
}

const std::string& UserAgent() {
  static const std::string text = "AlibabaCloud (" + AsciiLower(build::kSystemName) + "; " +
                                  AsciiLower(build::kArchName) + ") " +
                                  std::string(RuntimeToken()) + " Core/" + kCoreVersion;
  return text;
}

}  // namespace kiro::dnsapi
