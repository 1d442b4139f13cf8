// The crypto primitives on Windows CNG (BCrypt), with crypt32 for Base64 and
// for the DER form of public keys. The algorithm providers are opened once
// and shared: CNG lets several threads use one provider handle at once, and
// each hash keeps its own state object.
#include <windows.h>
// windows.h first: the CNG and crypt32 headers need its types.
#include <bcrypt.h>
#include <wincrypt.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/crypto.h"
#include "platform/win32_text.h"

namespace kiro::platform {
namespace {

constexpr NTSTATUS kStatusSuccess = 0;

std::string NtStatusText(NTSTATUS status) {
  char buf[24];
  (void)std::snprintf(buf, sizeof buf, "NTSTATUS 0x%08lX", static_cast<unsigned long>(status));
  return buf;
}

// CNG fails the calls below only on exhausted memory or a broken system, where
// the program cannot go on either; the abort keeps a wrong digest from ever
// reaching a signature.
void Require(NTSTATUS status) {
  if (status < 0) std::abort();
}

struct AlgDeleter {
  void operator()(void* alg) const { BCryptCloseAlgorithmProvider(alg, 0); }
};
using ScopedAlg = std::unique_ptr<void, AlgDeleter>;

struct KeyDeleter {
  void operator()(void* key) const { BCryptDestroyKey(key); }
};
using ScopedKey = std::unique_ptr<void, KeyDeleter>;

struct LocalDeleter {
  void operator()(void* p) const { LocalFree(p); }
};
template <typename T>
using LocalPtr = std::unique_ptr<T, LocalDeleter>;

enum class Alg { kSha1Hmac, kSha256 };

BCRYPT_ALG_HANDLE Provider(Alg which) {
  static std::once_flag once;
  static ScopedAlg sha1_hmac;
  static ScopedAlg sha256;
  std::call_once(once, [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    Require(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA1_ALGORITHM, nullptr,
                                        BCRYPT_ALG_HANDLE_HMAC_FLAG));
    sha1_hmac.reset(h);
    Require(BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0));
    sha256.reset(h);
  });
  return which == Alg::kSha1Hmac ? sha1_hmac.get() : sha256.get();
}

// One hash computation with its state object, which Windows 7 wants from the
// caller.
class ScopedHash {
 public:
  ScopedHash(BCRYPT_ALG_HANDLE alg, std::string_view secret) {
    DWORD object_size = 0;
    ULONG got = 0;
    Require(BCryptGetProperty(alg, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&object_size),
                              sizeof object_size, &got, 0));
    object_.resize(object_size);
    if (secret.size() > ULONG_MAX) std::abort();
    Require(BCryptCreateHash(alg, &hash_, object_.data(), object_size,
                             reinterpret_cast<PUCHAR>(const_cast<char*>(secret.data())),
                             static_cast<ULONG>(secret.size()), 0));
  }
  ScopedHash(const ScopedHash&) = delete;
  ScopedHash& operator=(const ScopedHash&) = delete;
  ~ScopedHash() { BCryptDestroyHash(hash_); }

  void Update(std::string_view data) {
    while (!data.empty()) {
      const size_t n = data.size() < ULONG_MAX ? data.size() : ULONG_MAX;
      Require(BCryptHashData(hash_, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                             static_cast<ULONG>(n), 0));
      data.remove_prefix(n);
    }
  }

  template <size_t N>
  std::array<uint8_t, N> Finish() {
    std::array<uint8_t, N> out{};
    Require(BCryptFinishHash(hash_, out.data(), N, 0));
    return out;
  }

 private:
  std::vector<UCHAR> object_;
  BCRYPT_HASH_HANDLE hash_ = nullptr;
};

class CngSha256 : public Sha256 {
 public:
  CngSha256() : hash_(std::make_unique<ScopedHash>(Provider(Alg::kSha256), "")) {}

  void Update(std::string_view data) override { hash_->Update(data); }

  // Also starts a fresh digest, so the object can be used again (reusable
  // hash objects need Windows 8).
  std::array<uint8_t, 32> Final() override {
    const std::array<uint8_t, 32> out = hash_->Finish<32>();
    hash_ = std::make_unique<ScopedHash>(Provider(Alg::kSha256), "");
    return out;
  }

 private:
  std::unique_ptr<ScopedHash> hash_;
};

class CngRandomSource : public RandomSource {
 public:
  Error Fill(std::span<uint8_t> out) override {
    while (!out.empty()) {
      const size_t n = out.size() < ULONG_MAX ? out.size() : ULONG_MAX;
      const NTSTATUS status = BCryptGenRandom(nullptr, out.data(), static_cast<ULONG>(n),
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG);
      if (status != kStatusSuccess) {
        return Error::Plain("the OS random source failed: " + NtStatusText(status));
      }
      out = out.subspan(n);
    }
    return Error();
  }
};

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The alphabet index of `c`, or -1.
int Base64Value(char c) {
  const size_t at = std::string_view(kBase64Alphabet).find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// The DER of the named-curve parameter of a P-256 key: OID 1.2.840.10045.3.1.7.
constexpr unsigned char kP256CurveOid[] = {0x06, 0x08, 0x2a, 0x86, 0x48,
                                           0xce, 0x3d, 0x03, 0x01, 0x07};

// The P-256 key in `spki_der` as a CNG key, or the reason it is none. Only
// the canonical DER form counts: crypt32 decodes leniently, so the decoded
// form is encoded again and must give back the input.
Result<ScopedKey> ImportP256Key(std::string_view spki_der) {
  const Error malformed = Error::Plain("malformed public key");
  if (spki_der.empty() || spki_der.size() > ULONG_MAX) return malformed;
  const auto* der = reinterpret_cast<const BYTE*>(spki_der.data());
  CERT_PUBLIC_KEY_INFO* decoded = nullptr;
  DWORD decoded_size = 0;
  if (!CryptDecodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, der,
                           static_cast<DWORD>(spki_der.size()), CRYPT_DECODE_ALLOC_FLAG, nullptr,
                           &decoded, &decoded_size)) {
    return malformed;
  }
  const LocalPtr<CERT_PUBLIC_KEY_INFO> info(decoded);
  BYTE* encoded = nullptr;
  DWORD encoded_size = 0;
  if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_PUBLIC_KEY_INFO, info.get(),
                           CRYPT_ENCODE_ALLOC_FLAG, nullptr, &encoded, &encoded_size)) {
    return malformed;
  }
  const LocalPtr<BYTE> again(encoded);
  if (encoded_size != spki_der.size() || std::memcmp(encoded, der, encoded_size) != 0) {
    return malformed;
  }
  const CRYPT_ALGORITHM_IDENTIFIER& alg = info->Algorithm;
  if (alg.pszObjId == nullptr || std::strcmp(alg.pszObjId, szOID_ECC_PUBLIC_KEY) != 0 ||
      alg.Parameters.cbData != sizeof kP256CurveOid ||
      std::memcmp(alg.Parameters.pbData, kP256CurveOid, sizeof kP256CurveOid) != 0) {
    return Error::Plain("public key is not an ECDSA P-256 key");
  }
  BCRYPT_KEY_HANDLE key = nullptr;
  if (!CryptImportPublicKeyInfoEx2(X509_ASN_ENCODING, info.get(), 0, nullptr, &key)) {
    return malformed;
  }
  return ScopedKey(key);
}

// One DER length at the front of `in` (short form, or the long forms a
// signature can need), consumed. nullopt when absent or not minimal.
std::optional<size_t> TakeDerLength(std::string_view& in) {
  if (in.empty()) return std::nullopt;
  const auto first = static_cast<unsigned char>(in[0]);
  in.remove_prefix(1);
  if (first < 0x80) return first;
  const size_t bytes = first & 0x7f;
  if (bytes == 0 || bytes > 2 || in.size() < bytes || in[0] == '\0') return std::nullopt;
  size_t length = 0;
  for (size_t i = 0; i < bytes; ++i) length = length << 8 | static_cast<unsigned char>(in[i]);
  in.remove_prefix(bytes);
  if (length < 0x80) return std::nullopt;
  return length;
}

enum class SignatureForm { kUsable, kMalformed, kOutOfRange };

// One DER INTEGER at the front of `in`, consumed, as 32 big-endian bytes.
// kOutOfRange: well-formed, but negative or wider than a P-256 scalar, so no
// P-256 signature holds it.
SignatureForm TakeScalar(std::string_view& in, uint8_t* out32) {
  if (in.empty() || in[0] != 0x02) return SignatureForm::kMalformed;
  in.remove_prefix(1);
  const std::optional<size_t> length = TakeDerLength(in);
  if (!length || *length == 0 || *length > in.size()) return SignatureForm::kMalformed;
  std::string_view value = in.substr(0, *length);
  in.remove_prefix(*length);
  const auto byte = [&value](size_t i) { return static_cast<unsigned char>(value[i]); };
  if (value.size() > 1 &&
      ((byte(0) == 0x00 && byte(1) < 0x80) || (byte(0) == 0xff && byte(1) >= 0x80))) {
    return SignatureForm::kMalformed;
  }
  if (byte(0) >= 0x80) return SignatureForm::kOutOfRange;
  if (value.size() > 1 && byte(0) == 0x00) value.remove_prefix(1);
  if (value.size() > 32) return SignatureForm::kOutOfRange;
  std::memset(out32, 0, 32);
  std::memcpy(out32 + 32 - value.size(), value.data(), value.size());
  return SignatureForm::kUsable;
}

// The DER ECDSA-Sig-Value SEQUENCE { r INTEGER, s INTEGER } as the r || s
// that CNG verifies. Only one whole, canonically encoded value counts.
SignatureForm ParseSignature(std::string_view der, std::array<uint8_t, 64>* rs) {
  if (der.empty() || der[0] != 0x30) return SignatureForm::kMalformed;
  der.remove_prefix(1);
  const std::optional<size_t> length = TakeDerLength(der);
  if (!length || *length != der.size()) return SignatureForm::kMalformed;
  const SignatureForm r = TakeScalar(der, rs->data());
  if (r == SignatureForm::kMalformed) return r;
  const SignatureForm s = TakeScalar(der, rs->data() + 32);
  if (s == SignatureForm::kMalformed || !der.empty()) return SignatureForm::kMalformed;
  return r == SignatureForm::kUsable ? s : r;
}

}  // namespace

std::array<uint8_t, 20> HmacSha1(std::string_view key, std::string_view data) {
  ScopedHash hmac(Provider(Alg::kSha1Hmac), key);
  hmac.Update(data);
  return hmac.Finish<20>();
}

std::string Base64Encode(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::string();
  if (bytes.size() > ULONG_MAX / 4 * 3 - 3) std::abort();
  const auto size = static_cast<DWORD>(bytes.size());
  constexpr DWORD kFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD chars = 0;
  if (!CryptBinaryToStringA(bytes.data(), size, kFlags, nullptr, &chars)) std::abort();
  std::string out(chars, '\0');
  if (!CryptBinaryToStringA(bytes.data(), size, kFlags, out.data(), &chars)) std::abort();
  out.resize(chars);
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return Error::Plain("base64: length is not a multiple of 4");
  if (text.empty()) return std::string();
  // crypt32 skips blanks and takes missing padding; the checks here leave it
  // only canonical text, so each text has exactly one decoding.
  const size_t pad = text.back() != '=' ? 0 : text[text.size() - 2] == '=' ? 2 : 1;
  for (size_t i = 0; i < text.size() - pad; ++i) {
    if (Base64Value(text[i]) < 0) return Error::Plain("base64: invalid character");
  }
  if (pad > 0) {
    const int last = Base64Value(text[text.size() - pad - 1]);
    if ((last & (pad == 2 ? 0x0f : 0x03)) != 0)
      return Error::Plain("base64: non-zero padding bits");
  }
  if (text.size() > ULONG_MAX) return Error::Plain("base64: text too long");
  std::string out(text.size() / 4 * 3, '\0');
  auto size = static_cast<DWORD>(out.size());
  if (!CryptStringToBinaryA(text.data(), static_cast<DWORD>(text.size()), CRYPT_STRING_BASE64,
                            reinterpret_cast<BYTE*>(out.data()), &size, nullptr, nullptr)) {
    return Error::Plain("base64: " + SystemErrorText(GetLastError()));
  }
  out.resize(size);
  return out;
}

std::unique_ptr<Sha256> Sha256::Create() { return std::make_unique<CngSha256>(); }

Error CheckEcdsaP256PublicKey(std::string_view spki_der) {
  Result<ScopedKey> key = ImportP256Key(spki_der);
  return key.ok() ? Error() : key.error();
}

Error VerifyEcdsaP256(std::string_view spki_der, const std::array<uint8_t, 32>& digest,
                      std::string_view signature_der) {
  Result<ScopedKey> key = ImportP256Key(spki_der);
  if (!key.ok()) return key.error();
  std::array<uint8_t, 64> rs{};
  const SignatureForm form = ParseSignature(signature_der, &rs);
  if (form == SignatureForm::kMalformed) return Error::Plain("malformed signature");
  if (form == SignatureForm::kOutOfRange) return Error::Plain("signature does not match");
  std::array<uint8_t, 32> hash = digest;
  const NTSTATUS status = BCryptVerifySignature(key.value().get(), nullptr, hash.data(),
                                                hash.size(), rs.data(), rs.size(), 0);
  // CNG refuses out-of-range scalars with other codes than a plain mismatch;
  // for the caller each is a signature that does not verify.
  if (status != kStatusSuccess) return Error::Plain("signature does not match");
  return Error();
}

RandomSource& RandomSource::System() {
  static CngRandomSource source;
  return source;
}

}  // namespace kiro::platform
