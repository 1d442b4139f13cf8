// Cryptographic primitives: HMAC-SHA1 for request signatures, SHA-256 and
// ECDSA P-256 for update verification, Base64, and the OS random source.
// All functions are safe to call from several threads at once.
#ifndef KIRO_PLATFORM_CRYPTO_H_
#define KIRO_PLATFORM_CRYPTO_H_

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace kiro::platform {

std::array<uint8_t, 20> HmacSha1(std::string_view key, std::string_view data);

// Standard alphabet, padded with "=" (RFC 4648 section 4).
std::string Base64Encode(std::span<const uint8_t> bytes);
// Strict: standard alphabet, padding required, no blanks.
Result<std::string> Base64Decode(std::string_view text);

class Sha256 {
 public:
  virtual ~Sha256() = default;
  virtual void Update(std::string_view data) = 0;
  virtual std::array<uint8_t, 32> Final() = 0;

  static std::unique_ptr<Sha256> Create();
};

// Checks that `spki_der` is a P-256 public key in DER SubjectPublicKeyInfo
// form, the key VerifyEcdsaP256 takes. The error has the same texts as
// VerifyEcdsaP256's for a bad key.
Error CheckEcdsaP256PublicKey(std::string_view spki_der);

// Checks a DER-encoded ECDSA signature over a SHA-256 digest against a P-256
// public key given as DER SubjectPublicKeyInfo. An error says why it failed
// (malformed key, malformed signature, or a signature that does not match).
Error VerifyEcdsaP256(std::string_view spki_der, const std::array<uint8_t, 32>& digest,
                      std::string_view signature_der);

// The OS's cryptographically secure random source.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual Error Fill(std::span<uint8_t> out) = 0;

  // The process-wide OS source.
  static RandomSource& System();
};

}  // namespace kiro::platform

#endif  // KIRO_PLATFORM_CRYPTO_H_
