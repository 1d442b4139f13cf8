// The crypto primitives on OpenSSL 3. Every OpenSSL object lives in a
// unique_ptr with its free function, so no path leaks one.
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/crypto.h"

namespace kiro::platform {
namespace {

// No clean-up at exit: the agent's tasks run on detached threads until the
// process is gone, and a task signing a request while the library tore its
// state down would crash the exit. The process ends with all its memory
// anyway.
[[maybe_unused]] const bool kNoCleanUpAtExit =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, FreeWith<&EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, FreeWith<&EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, FreeWith<&EVP_MD_CTX_free>>;
using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, FreeWith<&ECDSA_SIG_free>>;

// OpenSSL fails these calls only when memory is exhausted, where operator new
// would end the process as well.
void Require(int ok) {
  if (ok != 1) std::abort();
}

// `what`, followed by the reason of the oldest queued OpenSSL error, if any.
// Empties this thread's error queue so a later call starts clean.
Error OpenSslError(std::string what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return Error::Plain(std::move(what));
  char reason[256];
  ERR_error_string_n(code, reason, sizeof reason);
  return Error::Plain(std::move(what) + ": " + reason);
}

// The alphabet index of `c`, or -1.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

class EvpSha256 : public Sha256 {
 public:
  EvpSha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_) std::abort();
    Require(EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr));
  }

  void Update(std::string_view data) override {
    Require(EVP_DigestUpdate(ctx_.get(), data.data(), data.size()));
  }

  // Also starts a fresh digest, so the object can be used again.
  std::array<uint8_t, 32> Final() override {
    std::array<uint8_t, 32> out{};
    unsigned int len = 0;
    Require(EVP_DigestFinal_ex(ctx_.get(), out.data(), &len));
    Require(EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr));
    return out;
  }

 private:
  MdCtxPtr ctx_;
};

class OsRandomSource : public RandomSource {
 public:
  Error Fill(std::span<uint8_t> out) override {
    while (!out.empty()) {
      const size_t n = out.size() < INT_MAX ? out.size() : INT_MAX;
      if (RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
        return OpenSslError("the OS random source failed");
      }
      out = out.subspan(n);
    }
    return Error();
  }
};

// True when the DER text is one whole, canonically encoded ECDSA signature.
bool IsStrictDerSignature(std::string_view der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
  if (!sig || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) return false;
  unsigned char* again = nullptr;
  const int len = i2d_ECDSA_SIG(sig.get(), &again);
  const bool same = len == static_cast<int>(der.size()) && std::memcmp(again, der.data(), len) == 0;
  OPENSSL_free(again);
  return same;
}

// The P-256 key in `spki_der`, or the reason it is none.
Result<PkeyPtr> ParseP256Key(std::string_view spki_der) {
  const auto* p = reinterpret_cast<const unsigned char*>(spki_der.data());
  PkeyPtr key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki_der.size())));
  if (!key || p != reinterpret_cast<const unsigned char*>(spki_der.data()) + spki_der.size()) {
    ERR_clear_error();
    return Error::Plain("malformed public key");
  }
  char group[64] = {0};
  size_t group_len = 0;
  if (EVP_PKEY_is_a(key.get(), "EC") != 1 ||
      EVP_PKEY_get_group_name(key.get(), group, sizeof group, &group_len) != 1 ||
      std::strcmp(group, "prime256v1") != 0) {
    ERR_clear_error();
    return Error::Plain("public key is not an ECDSA P-256 key");
  }
  return key;
}

}  // namespace

std::array<uint8_t, 20> HmacSha1(std::string_view key, std::string_view data) {
  std::array<uint8_t, 20> out{};
  unsigned int len = 0;
  // HMAC() takes an int key length; longer keys are hashed first by the
  // algorithm anyway, and no signing key comes near that size.
  if (key.size() > INT_MAX || HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
                                   reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                                   out.data(), &len) == nullptr) {
    std::abort();
  }
  return out;
}

std::string Base64Encode(std::span<const uint8_t> bytes) {
  // EVP_EncodeBlock takes an int length and writes a closing NUL; whole
  // groups of three per call keep the pieces joinable without padding between.
  constexpr size_t kChunk = size_t{3} << 20;
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  size_t written = 0;
  while (!bytes.empty()) {
    const size_t n = bytes.size() < kChunk ? bytes.size() : kChunk;
    written += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[written]),
                                                   bytes.data(), static_cast<int>(n)));
    bytes = bytes.subspan(n);
  }
  out.resize(written);
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return Error::Plain("base64: length is not a multiple of 4");
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  for (size_t i = 0; i < text.size() - pad; ++i) {
    if (Base64Value(text[i]) < 0) return Error::Plain("base64: invalid character");
  }
  // The bits that padding leaves over must be zero, so each text has exactly
  // one decoding.
  if (pad > 0) {
    const int last = Base64Value(text[text.size() - pad - 1]);
    if ((last & (pad == 2 ? 0x0f : 0x03)) != 0)
      return Error::Plain("base64: non-zero padding bits");
  }
  std::string out;
  out.resize(text.size() / 4 * 3);
  size_t done = 0;
  constexpr size_t kChunk = size_t{4} << 20;
  while (done < text.size()) {
    const size_t n = text.size() - done < kChunk ? text.size() - done : kChunk;
    const int written =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[done / 4 * 3]),
                        reinterpret_cast<const unsigned char*>(&text[done]), static_cast<int>(n));
    if (written < 0) return Error::Plain("base64: invalid text");
    done += n;
  }
  out.resize(out.size() - pad);
  return out;
}

std::unique_ptr<Sha256> Sha256::Create() { return std::make_unique<EvpSha256>(); }

Error CheckEcdsaP256PublicKey(std::string_view spki_der) {
  Result<PkeyPtr> key = ParseP256Key(spki_der);
  return key.ok() ? Error() : key.error();
}

Error VerifyEcdsaP256(std::string_view spki_der, const std::array<uint8_t, 32>& digest,
                      std::string_view signature_der) {
  Result<PkeyPtr> key = ParseP256Key(spki_der);
  if (!key.ok()) return key.error();
  if (!IsStrictDerSignature(signature_der)) {
    ERR_clear_error();
    return Error::Plain("malformed signature");
  }
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new(key.value().get(), nullptr));
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_sha256()) != 1) {
    return OpenSslError("cannot set up signature verification");
  }
  const int verdict =
      EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature_der.data()),
                      signature_der.size(), digest.data(), digest.size());
  ERR_clear_error();
  if (verdict != 1) return Error::Plain("signature does not match");
  return Error();
}

RandomSource& RandomSource::System() {
  static OsRandomSource source;
  return source;
}

}  // namespace kiro::platform
