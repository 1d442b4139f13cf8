// The update file server as the updater sees it: the file's URL and the three
// requests it sends there (the HEAD of each check, the GET of an update
// attempt, and the GET of the detached signature), with their bounds.
//
// Layout served: "/soft/files/kiro.exe" for Windows builds,
// "/soft/files/kiro-<system>-<arch>" for the others, each with the signature
// at the same URL plus ".sig".
#ifndef KIRO_SELFUPDATE_UPDATE_SERVER_H_
#define KIRO_SELFUPDATE_UPDATE_SERVER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http_transport.h"
#include "platform/proxy_env.h"

namespace kiro::selfupdate {

inline constexpr int kUpdatePort = 55280;

// How long each exchange may take; a request that runs out of time fails like
// any other failed request. The whole-exchange bounds include reading the body.
struct UpdateBounds {
  int64_t connect_timeout_ms = 10'000;
  int64_t head_timeout_ms = 30'000;
  // Ten minutes carry 256 MiB at about 450 KiB/s, and a 10 MiB build at 17 KiB/s.
  int64_t download_timeout_ms = 600'000;
  size_t max_download_bytes = size_t{256} << 20;
  int64_t signature_timeout_ms = 30'000;
  // A DER ECDSA P-256 signature has at most 72 bytes.
  size_t max_signature_bytes = 4096;
};

// Following redirects as an ordinary HTTP client does.
inline constexpr int kMaxRedirects = 10;

// "http://<host>:<port>/soft/files/<file>". `host` is "host" or "host:port"
// (an IPv6 address in brackets); without a port, 55280. `system` and `arch`
// name the build ("windows", "386"; "linux", "amd64").
std::string UpdateUrl(std::string_view host, std::string_view program, std::string_view system,
                      std::string_view arch);

// Each request goes through the proxy `proxy` chooses for `url`.
platform::HttpRequest HeadRequest(const std::string& url, const UpdateBounds& bounds,
                                  const platform::WebProxyRules& proxy);
// The body goes to `sink`.
platform::HttpRequest DownloadRequest(const std::string& url, const UpdateBounds& bounds,
                                      const platform::WebProxyRules& proxy,
                                      platform::BodySink* sink);
platform::HttpRequest SignatureRequest(const std::string& url, const UpdateBounds& bounds,
                                       const platform::WebProxyRules& proxy);

}  // namespace kiro::selfupdate

#endif  // KIRO_SELFUPDATE_UPDATE_SERVER_H_
