#include "selfupdate/update_server.h"

#include <algorithm>

namespace kiro::selfupdate {
namespace {

std::string WithPort(std::string_view host) {
  const std::string port = ":" + std::to_string(kUpdatePort);
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.find(']');
    if (close != std::string_view::npos && close + 1 < host.size()) return std::string(host);
    return std::string(host) + port;
  }
  switch (std::count(host.begin(), host.end(), ':')) {
    case 0:
      return std::string(host) + port;
    case 1:
      return std::string(host);
    default:  // a bare IPv6 address
      return "[" + std::string(host) + "]" + port;
  }
}

platform::HttpRequest Request(std::string method, const std::string& url, int64_t connect_ms,
                              int64_t timeout_ms, const platform::WebProxyRules& proxy) {
  platform::HttpRequest request;
  request.method = std::move(method);
  request.url = url;
  request.proxy = proxy.For(url);
  request.connect_timeout_ms = connect_ms;
  request.timeout_ms = timeout_ms;
  request.max_redirects = kMaxRedirects;
  return request;
}

}  // namespace

std::string UpdateUrl(std::string_view host, std::string_view program, std::string_view system,
                      std::string_view arch) {
  std::string file(program);
  if (system == "windows") {
    file += ".exe";
  } else {
    file += "-" + std::string(system) + "-" + std::string(arch);
  }
  return "http://" + WithPort(host) + "/soft/files/" + file;
}

platform::HttpRequest HeadRequest(const std::string& url, const UpdateBounds& bounds,
                                  const platform::WebProxyRules& proxy) {
  return Request("HEAD", url, bounds.connect_timeout_ms, bounds.head_timeout_ms, proxy);
}

platform::HttpRequest DownloadRequest(const std::string& url, const UpdateBounds& bounds,
                                      const platform::WebProxyRules& proxy,
                                      platform::BodySink* sink) {
  platform::HttpRequest request =
      Request("GET", url, bounds.connect_timeout_ms, bounds.download_timeout_ms, proxy);
  request.max_body_bytes = bounds.max_download_bytes;
  request.sink = sink;
  return request;
}

platform::HttpRequest SignatureRequest(const std::string& url, const UpdateBounds& bounds,
                                       const platform::WebProxyRules& proxy) {
  platform::HttpRequest request =
      Request("GET", url, bounds.connect_timeout_ms, bounds.signature_timeout_ms, proxy);
  request.max_body_bytes = bounds.max_signature_bytes;
  return request;
}

}  // namespace kiro::selfupdate
