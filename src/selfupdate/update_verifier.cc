#include "selfupdate/update_verifier.h"

#include "base/url.h"
#include "platform/crypto.h"

namespace kiro::selfupdate {

Result<std::string> DecodeReleaseKey(std::string_view base64) {
  if (base64.empty()) return Error::Plain("no release key built in");
  Result<std::string> der = platform::Base64Decode(base64);
  if (!der.ok()) return Error::Plain("release key", der.error());
  if (Error err = platform::CheckEcdsaP256PublicKey(der.value()); !err.ok()) {
    return Error::Plain("release key", err);
  }
  return der;
}

Error UpdateVerifier::Verify(const std::string& file_url, const std::array<uint8_t, 32>& digest) {
  const std::string sig_url = file_url + ".sig";
  const std::string where = "signature " + UrlForLog(sig_url) + ": ";
  platform::HttpResult answer = transport_.Send(SignatureRequest(sig_url, bounds_, proxy_));
  if (!answer.ok()) return Error::Plain(where + answer.error().Text());
  const platform::HttpResponse& response = answer.value();
  if (response.status != 200) {
    return Error::Plain(where + "status " + std::to_string(response.status));
  }
  if (!response.body_error.ok()) return Error::Plain(where + response.body_error.Text());
  if (Error err = platform::VerifyEcdsaP256(key_der_, digest, response.body); !err.ok()) {
    return Error::Plain(where + err.Text());
  }
  return Error();
}

}  // namespace kiro::selfupdate
