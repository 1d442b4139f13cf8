// URL text taken apart: the one parser of request URLs and proxy URLs that
// the proxy rules and the HTTP transports share, so that they cannot drift.
//
// Pure text work: no OS, no name resolution, no decoding but where said.
// Texts are bytes as written; only schemes are lower-cased. An IPv6 literal
// is written in brackets in a URL ("http://[::1]:8080/") and handed out
// without them, with `bracketed` set.
#ifndef KIRO_BASE_URL_H_
#define KIRO_BASE_URL_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kiro {

// "host", "host:port", "[v6]" or "[v6]:port" split; nothing is checked.
struct HostPort {
  std::string host;  // an IPv6 literal without its brackets
  std::string port;  // the text after the ':' that ends the host; empty when none
};

// A bare IPv6 literal (more than one colon, no brackets) is all host, and so
// is a text whose '[' is never closed. After "]" only ":" starts a port;
// anything else there is dropped.
HostPort SplitHostPort(std::string_view text);

// The pieces of "scheme://[user_info@]host_port/path?query#fragment" as
// written, views into the text; nothing is checked.
struct UrlPieces {
  std::string_view scheme;
  // Before the authority's last '@'; nullopt without one.
  std::optional<std::string_view> user_info;
  std::string_view host_port;  // the rest of the authority
  // From the first '/' or '?' after the authority up to a '#'; empty when
  // the URL ends with its authority.
  std::string_view path_and_query;
};

// The authority runs from "://" to the first '/', '?' or '#'. Nothing when
// the text has no "://".
std::optional<UrlPieces> SplitUrl(std::string_view url);

// A checked authority, "[user_info@]host[:port]".
struct Authority {
  std::optional<std::string> user_info;  // as written, escapes kept; nullopt: no '@'
  // The user information's "user:password", each percent-decoded; empty
  // when not given (the password also without a ':').
  std::string user;
  std::string password;
  std::string host;        // as written, an IPv6 literal without brackets
  bool bracketed = false;  // the host was written in brackets
  std::string port;        // as written; empty when none is given
  int port_number = 0;     // 1 to 65535; 0 when none is given

  // The host as a URL writes it: an IPv6 literal in brackets.
  std::string HostText() const;
};

// Checks the authority of a URL, in this order, failing with the first fault
// found:
//   - "invalid escape in user information": a '%' in the user information
//     that does not start a %XX escape;
//   - for a host in brackets: "missing ']' in host"; "invalid character
//     after host" when anything but ":port" follows the ']'; "missing host"
//     for "[]". What the brackets hold is not checked further;
//   - for any other host, which ends at the first ':': "missing host";
//     "invalid character in host" for anything but letters, digits and
//     "-._~%"; "invalid escape in host";
//   - "invalid port": a port that is not a decimal number from 1 to 65535.
//     An empty port after ':' counts as none given.
Result<Authority> ParseAuthority(std::optional<std::string_view> user_info,
                                 std::string_view host_port);

// An absolute URL taken apart and checked.
struct Url {
  std::string scheme;  // lower case
  Authority authority;
  std::string path_and_query;  // "/" when the URL has none
};

// Fails with "invalid character in URL" for a control character, DEL or a
// space anywhere, "missing scheme (want http:// or https://)" without
// "://", and then as ParseAuthority. The scheme itself is not checked; a
// fragment is dropped.
Result<Url> ParseUrl(std::string_view url);

// The URL of a proxy: "http://" or "https://", optionally "user:password@"
// (percent-encoded), a host, optionally a port; a path is ignored.
struct ProxyUrl {
  std::string scheme;  // "http" or "https"
  Authority authority;
  int port = 0;  // the one given, else 80 or 443 by the scheme

  // The proxy in the form the transports take:
  // "scheme://[user_info@]host:port", user information and host as written
  // (an empty user information left out), the port as written or the
  // scheme's default.
  std::string Text() const;
};

// The one parser of proxy URLs. The faults, in order: those of ParseUrl
// before its authority, then "unsupported proxy scheme" for any scheme but
// http and https (letter case ignored), then those of ParseAuthority. No
// error text repeats the URL, which may hold a password.
Result<ProxyUrl> ParseProxyUrl(std::string_view url);

// The URL as kiro shows it in the log, the trace and the status file: its
// user information, when it has one, replaced by "***"
// ("http://***@host/myip.php"), everything else as written. A text without
// "://" is taken as the transports take it, as an http URL whose authority
// starts the text. The request itself goes with the URL as given.
std::string UrlForLog(std::string_view url);

// True when every '%' starts a %XX escape (XX hexadecimal).
bool ValidPercentEscapes(std::string_view text);

// %XX escapes decoded; a '%' that starts none is kept as it is.
std::string PercentDecode(std::string_view text);

}  // namespace kiro

#endif  // KIRO_BASE_URL_H_
