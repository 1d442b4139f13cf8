// -check with -u: what the update server holds, asked the way the
// self-updater asks it (selfupdate/), without writing anything: the HEAD of
// the update URL, and when its build is newer than the running executable
// and a release key is built in, the build fetched into memory only (hashed
// as it arrives, under the download's size cap and time bound) and its
// detached signature checked. Nothing goes to the executable's folder and
// nothing is installed.
#ifndef KIRO_AGENT_CHECK_UPDATE_H_
#define KIRO_AGENT_CHECK_UPDATE_H_

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/result.h"
#include "platform/http_transport.h"
#include "platform/proxy_env.h"
#include "selfupdate/update_server.h"

namespace kiro {

// What the update server answered.
struct UpdateFinding {
  enum class State {
    kFailed,       // no usable answer to the HEAD: `detail` says why
    kNotNewer,     // the server's build is not newer than the running one
    kNoKey,        // newer, but not fetched: no usable release key (`key_error`)
    kFetchFailed,  // newer, and its download failed: `detail`
    kVerified,     // newer, fetched, and its signature verifies
    kRefused,      // newer, fetched, and its signature does not verify: `detail`
  };
  std::string url;
  State state = State::kFailed;
  std::string last_modified;  // the header's text, once read
  int64_t length = 0;         // bytes fetched (kVerified, kRefused)
  std::string detail;
  Error key_error;  // why no release key is usable; none when one is
};

// What the question needs; the bounds are the self-updater's.
struct UpdateQuestion {
  std::string update_host;  // host[:port] of the update server
  std::string release_key;  // base64 of the release key's DER SubjectPublicKeyInfo
  std::string system;       // names the file ("windows" keeps kiro.exe)
  std::string arch;
  Result<int64_t> exe_mtime_nanos;  // the running executable's modification time
  selfupdate::UpdateBounds bounds = {};
};

// Asks through `transport`, each request through the proxy `proxy` chooses.
// `now_nanos` is this machine's clock: a Last-Modified more than a day ahead
// of it is not believed, as the self-updater does not believe it.
UpdateFinding AskUpdateServer(const UpdateQuestion& question, platform::HttpTransport& transport,
                              const platform::WebProxyRules& proxy, int64_t now_nanos);

}  // namespace kiro

#endif  // KIRO_AGENT_CHECK_UPDATE_H_
