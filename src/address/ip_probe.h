// `getInetIp`: one question to one IP-echo URL.
//
// The request is a plain GET with no headers of our own, the proxy the
// environment's HTTP_PROXY / HTTPS_PROXY / NO_PROXY rules choose
// (platform/proxy_env.h), up to ten redirects and the transport's ordinary
// certificate checks.
//
// One probe is bounded: 10 s to establish a connection and 30 s for the whole
// exchange (redirects and body included); running out of time fails the probe
// with the transport's error. The body is capped at 64 KiB, far above the few
// dozen bytes an echo answer has; a longer body fails the read.
#ifndef KIRO_ADDRESS_IP_PROBE_H_
#define KIRO_ADDRESS_IP_PROBE_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "address/ip_text.h"
#include "base/result.h"
#include "platform/http_transport.h"
#include "platform/proxy_env.h"

namespace kiro::address {

inline constexpr int64_t kProbeConnectTimeoutMs = 10'000;
inline constexpr int64_t kProbeTimeoutMs = 30'000;
inline constexpr size_t kProbeMaxBodyBytes = size_t{64} * 1024;
inline constexpr int kProbeMaxRedirects = 10;

// The canonical text of the address of `family` the URL answers with (see
// ip_text.h): a ring takes only answers of its own family (the -url ring
// IPv4, the -url6 ring IPv6), whatever family its connection used.
// Errors: the transport's own error unchanged when no answer arrived or its
// body could not be read; "StatusCode=<code>" for any status but 200;
// "InvalidIp:<text>" with the answer stripped of Unicode white space, made
// fit for the log (SafeForLog), when it is not an address, is one that can
// never be public (IsReserved) or is not of `family` (AnswerOfFamily).
//
// A `connection` other than kAny confines the connection to addresses of
// that family; kAny takes whichever the host name gives.
Result<std::string> getInetIp(platform::HttpTransport& transport,
                              const platform::WebProxyRules& proxy, const std::string& url,
                              platform::IpFamily family, platform::IpFamily connection);

// Whether an answer is of `family`: any address for kAny; an IPv4 address
// (or its IPv4-mapped form) for kIpv4; any other IPv6 address for kIpv6.
bool AnswerOfFamily(const IpAddress& ip, platform::IpFamily family);

}  // namespace kiro::address

#endif  // KIRO_ADDRESS_IP_PROBE_H_
