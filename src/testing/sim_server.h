// The local provider simulator (tools/sim/sim.py) as a child process of the
// test binary, with its control interface.
//
// The simulator serves on loopback, on ports the system picks:
//   - the API port (HTTPS, certificate from a test CA made at start): the DNS
//     API and the endpoint-location service, each request checked like the
//     real service checks it (signature, time stamp window, nonce, key);
//   - the HTTP port (plain): the IP-echo endpoint (/myip.php), the update
//     file server (/soft/files/<name>) and the control interface.
// Point the agent at it with KIRO_API_ENDPOINT and KIRO_LOCATION_ENDPOINT set
// to api_host(), SSL_CERT_FILE set to ca_file(), KIRO_UPDATE_HOST set to
// update_host(), and -url echo_url().
//
// Tests that need it skip when python3 is missing:
//
//   auto sim = kiro::testing::SimServer::Start();
//   if (!sim.ok() && !kiro::testing::SimServer::PythonFound()) GTEST_SKIP() << "no python3";
//   ASSERT_TRUE(sim.ok()) << sim.error().Text();
//
// Every control call waits at most 10 s and gives the simulator's
// refusal or the transport's failure as an error. The control calls may come
// from several threads at once.
#ifndef KIRO_TESTING_SIM_SERVER_H_
#define KIRO_TESTING_SIM_SERVER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"
#include "base/result.h"
#include "platform/child_process.h"
#include "platform/http_transport.h"

namespace kiro::testing {

// The access key pair the simulator knows from the start (SetAccessKeys
// replaces it until Reset).
inline constexpr char kSimAccessKeyId[] = "testid";
inline constexpr char kSimAccessKeySecret[] = "testsecret";
// The zone that exists, empty, from the start and after Reset.
inline constexpr char kSimZone[] = "example.com";
// The IP-echo answer from the start and after Reset.
inline constexpr char kSimEchoBody[] = "198.51.100.7\n";

// A record of a simulated zone.
struct SimRecord {
  std::string rr;
  std::string type;
  std::string value;
  // Seeding: empty lets the simulator assign a fresh ID.
  std::string record_id;
  int ttl = 600;
  // A locked record is listed as such and refuses UpdateDomainRecord.
  bool locked = false;
};

enum class SimFaultKind {
  kStatus,                // answer `status` (default 500) with `body`, or a service error body
  kHtml,                  // answer `status` (default 502) with an HTML page
  kMalformedJson,         // status 200, a body cut off in the middle of the JSON (or `body`)
  kLocationSuccessFalse,  // DescribeEndpoints: "Success" false
  kLocationEmpty,         // DescribeEndpoints: an empty "Endpoint" array
  kLocationLowercase,     // DescribeEndpoints: every key in lower case
  kReset,                 // close the connection with a TCP reset, no answer
  kDelay,                 // wait `delay_seconds`, then answer normally
  kHang,                  // never answer; the connection stays open until the client leaves
  kTruncate,              // HTTP port: send `truncate_bytes` of the body, then close
};

// One scripted fault. It applies to the next `count` requests it matches;
// faults are tried in the order they were added.
struct SimFault {
  // An API action name, "*" for any API request, "echo" or "update" for the
  // IP-echo and update requests of the HTTP port.
  std::string match = "*";
  // API faults only: the decoded request parameters that must all hold these
  // values, exactly ({"SubDomain", "bad.example.com"}); empty: any request.
  std::map<std::string, std::string> params;
  SimFaultKind kind = SimFaultKind::kStatus;
  int count = 1;
  int status = 0;                   // kStatus, kHtml; 0: the kind's default
  std::optional<std::string> body;  // kStatus, kMalformedJson: the body as sent
  std::string content_type;         // kStatus with a body
  // kStatus without a body, API port: Code and Message of the error body
  // (defaults: ServiceUnavailable for 503, else InternalError).
  std::string code;
  std::string message;
  double delay_seconds = 1;  // kDelay
  int truncate_bytes = -1;   // kTruncate; -1: half the body
};

// An API request as the simulator received it.
struct SimApiRequest {
  std::string method;
  std::string path;
  std::string query;                          // raw, as in the URL
  std::map<std::string, std::string> params;  // decoded query and form parameters
  std::vector<platform::HttpHeader> headers;
  std::string body;
  std::string action;
  int status = 0;     // of the answer; 0 when none was sent (reset, hang)
  std::string code;   // the error answer's Code; empty for a success or a scripted answer
  std::string fault;  // the fault kind applied ("status", "hang", ...); empty when none
};

// An IP-echo or update request as the simulator received it.
struct SimHttpRequest {
  std::string kind;  // "echo" or "update"
  std::string method;
  std::string path;
  std::vector<platform::HttpHeader> headers;
  std::string fault;
};

class SimServer {
 public:
  // True when python3 is on PATH.
  static bool PythonFound();

  // Starts the simulator and waits (at most 30 s) until it is ready. The
  // simulator ends by itself should this process die.
  static Result<std::unique_ptr<SimServer>> Start();

  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;
  // Ends the child by its pid (politely, then by force) and waits for it; the
  // simulator removes its state folder as it stops.
  ~SimServer();

  int64_t pid() const { return child_->pid(); }
  int api_port() const { return api_port_; }
  int http_port() const { return http_port_; }
  const std::string& ca_file() const { return ca_file_; }
  const std::string& state_dir() const { return state_dir_; }

  // "localhost:<api port>": the value for KIRO_API_ENDPOINT and KIRO_LOCATION_ENDPOINT.
  std::string api_host() const;
  // "127.0.0.1:<http port>": the value for KIRO_UPDATE_HOST.
  std::string update_host() const;
  // "http://127.0.0.1:<http port>/myip.php".
  std::string echo_url() const;
  // The same over IPv6, "http://[::1]:<port>/myip.php"; empty when the
  // machine has no IPv6 loopback address.
  std::string echo6_url() const;

  // Back to the state at start: the one empty zone, the default key pair,
  // the default echo answer, no faults, no recorded requests, no files,
  // time stamps checked, nonces forgotten.
  Error Reset();

  // Creates or replaces a zone with the records given, in that order.
  Error SeedZone(std::string_view domain, const std::vector<SimRecord>& records);
  // The zone's records in their order; an error when there is no such zone.
  Result<std::vector<SimRecord>> Zone(std::string_view domain);

  // What the IP-echo endpoint answers over `family` (4 or 6) from now on.
  Error SetEcho(std::string_view body, int status = 200, int family = 4);

  Error AddFaults(const std::vector<SimFault>& faults);
  Error ClearFaults();

  // The API requests received, oldest first; only those of `action` when it
  // is not empty.
  Result<std::vector<SimApiRequest>> ApiRequests(std::string_view action = {});
  Result<std::vector<SimHttpRequest>> HttpRequests();
  // Forgets the requests received so far (API and HTTP port).
  Error ClearRequests();

  // Serves `content` at /soft/files/<name>, with Last-Modified when
  // `last_modified_unix` is given, and `signature` at /soft/files/<name>.sig
  // when given (else that file is removed).
  Error PutUpdateFile(std::string_view name, std::string_view content,
                      std::optional<int64_t> last_modified_unix,
                      std::optional<std::string_view> signature);

  // Replaces the known access key pairs (ID to secret).
  Error SetAccessKeys(const std::map<std::string, std::string>& keys);
  // Whether the time stamp is checked, and the largest difference to the
  // simulator's clock that it accepts.
  Error SetTimestampCheck(bool on, int64_t window_seconds = 900);
  // The host DescribeEndpoints answers; empty: api_host().
  Error SetLocationEndpoint(std::string_view host);
  // Locks or unlocks one record of any zone; an error when there is no such record.
  Error SetRecordLocked(std::string_view record_id, bool locked);

  // One control call: `method` GET or POST, `path` under /control/, `json`
  // the request body (empty for none). Gives the answer body of a 200.
  Result<std::string> Control(std::string_view method, std::string_view path,
                              std::string_view json = {}) EXCLUDES(mu_);

 private:
  SimServer(std::unique_ptr<platform::ChildProcess> child, std::string state_dir);

  Error LoadReadyFile(const std::string& text);

  std::unique_ptr<platform::ChildProcess> child_;
  std::string state_dir_;
  int api_port_ = 0;
  int http_port_ = 0;
  std::string ca_file_;
  std::string http6_base_;  // empty without IPv6 loopback
  Mutex mu_;
  std::unique_ptr<platform::HttpTransport> transport_ GUARDED_BY(mu_);
};

}  // namespace kiro::testing

#endif  // KIRO_TESTING_SIM_SERVER_H_
