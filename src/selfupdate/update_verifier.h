// Checks that a downloaded update comes from the release key's holder: the
// server keeps, at the file's URL plus ".sig", an ECDSA P-256 signature over
// the file's SHA-256, DER-encoded (what "openssl dgst -sha256 -sign" writes).
// The public key is fixed when the agent is built.
#ifndef KIRO_SELFUPDATE_UPDATE_VERIFIER_H_
#define KIRO_SELFUPDATE_UPDATE_VERIFIER_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/result.h"
#include "platform/http_transport.h"
#include "platform/proxy_env.h"
#include "selfupdate/update_server.h"

namespace kiro::selfupdate {

// The release key from its build-time form, base64 of the DER
// SubjectPublicKeyInfo, checked to be a P-256 public key. An empty text means
// no key was built in; that and every unusable key are errors.
Result<std::string> DecodeReleaseKey(std::string_view base64);

class UpdateVerifier {
 public:
  // The transport is not owned and must outlive the verifier; the signature
  // request goes through the proxy `proxy` chooses.
  UpdateVerifier(platform::HttpTransport& transport, platform::WebProxyRules proxy,
                 UpdateBounds bounds, std::string release_key_der)
      : transport_(transport),
        proxy_(std::move(proxy)),
        bounds_(bounds),
        key_der_(std::move(release_key_der)) {}

  // Fetches "<file_url>.sig" and checks it against `digest`, the SHA-256 of
  // the download. The error says what was wrong: no signature (with the
  // request's failure or status), or one that does not verify; it names the
  // signature's URL without its user information (UrlForLog).
  Error Verify(const std::string& file_url, const std::array<uint8_t, 32>& digest);

 private:
  platform::HttpTransport& transport_;
  platform::WebProxyRules proxy_;
  UpdateBounds bounds_;
  std::string key_der_;
};

}  // namespace kiro::selfupdate

#endif  // KIRO_SELFUPDATE_UPDATE_VERIFIER_H_
