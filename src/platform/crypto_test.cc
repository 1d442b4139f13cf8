#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/crypto.h"

namespace kiro::platform {
namespace {

std::string Hex(std::span<const uint8_t> bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(HmacSha1, Rfc2202Vectors) {
  std::string key4;
  for (int i = 1; i <= 25; ++i) key4.push_back(static_cast<char>(i));
  const struct {
    std::string key;
    std::string data;
    const char* digest;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?", "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {key4, std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {std::string(20, '\x0c'), "Test With Truncation", "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {std::string(80, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const auto& c : cases) EXPECT_EQ(Hex(HmacSha1(c.key, c.data)), c.digest) << c.data;
}

TEST(Base64, EncodesRfc4648VectorsAndRoundTrips) {
  const struct {
    const char* plain;
    const char* encoded;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(Bytes(c.plain)), c.encoded);
    Result<std::string> back = Base64Decode(c.encoded);
    ASSERT_TRUE(back.ok()) << c.encoded;
    EXPECT_EQ(back.value(), c.plain);
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  Result<std::string> back = Base64Decode(Base64Encode(Bytes(all)));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), all);
}

TEST(Base64, DecodeRejectsAnythingButCanonicalPaddedText) {
  for (const char* bad : {"Zg", "Zg=", "Zm9vY", "Zg==Zg==", "Z===", "Zm 9v", "Zm9v\n", "Zm9-",
                          "Zm9_", "Zh==", "Zm9=", "=Zm9"}) {
    EXPECT_FALSE(Base64Decode(bad).ok()) << bad;
  }
}

TEST(Sha256, DigestsAbcAndRestartsAfterFinal) {
  std::unique_ptr<Sha256> sha = Sha256::Create();
  sha->Update("a");
  sha->Update("bc");
  const char kAbc[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(Hex(sha->Final()), kAbc);
  sha->Update("abc");
  EXPECT_EQ(Hex(sha->Final()), kAbc);
}

// Made with the openssl command: two P-256 keys and one P-384 key (public
// halves, DER SubjectPublicKeyInfo), and `openssl dgst -sha256 -sign` of the
// message with the first key.
constexpr char kKey1[] =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEQEW+"
    "OvpxQ16LJjb3ymQZnSJvhCOiUuHKObIPKSAKPr26ztTX7rh7XWq5cS0t"
    "unpOLlzRdmTMzq6tKajkZhRBsA==";
constexpr char kKey2[] =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEYocJceFpyy02EolRkqrSW69BeKPQGcjVd9yArZ8+"
    "ivXe4Sagkq1vEpfDuCeR"
    "CED4OuAWqDj4wl0xNnKPPO7maA==";
constexpr char kP384Key[] =
    "MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAE6FnZS6aaawYEcs/vhe1+unSPGR6p+A1erqLD01X236iSFDo1J/"
    "DXjlGtNCAFvVtZ"
    "blFkgmk4i04gARvyg7/0K/gTmbKjCwpQEzXjQi9HzoC6GQTYQ4V7Y3AcOwSiHeeG";
constexpr char kMessage[] = "kiro release 1.3.12";
constexpr char kSignature[] =
    "MEUCIDstBdzCat1Aw5OcpCvjXW2IlEzQZKaMI5nWtqHoLjkyAiEAw32cJkMQwjPEx8l6R+TSL/"
    "1YQc2pg6cQRJg1Rjl8BtI=";

class EcdsaP256 : public ::testing::Test {
 protected:
  static std::string Der(const char* base64) { return Base64Decode(base64).value(); }
  static std::array<uint8_t, 32> Digest(std::string_view message) {
    std::unique_ptr<Sha256> sha = Sha256::Create();
    sha->Update(message);
    return sha->Final();
  }
};

TEST_F(EcdsaP256, AcceptsTheSignerKeysSignature) {
  EXPECT_TRUE(VerifyEcdsaP256(Der(kKey1), Digest(kMessage), Der(kSignature)).ok());
}

TEST_F(EcdsaP256, RejectsWithTheReason) {
  const std::string sig = Der(kSignature);
  std::string flipped = sig;
  flipped[10] ^= 1;
  std::string trailing = sig + '\0';
  std::string key_trailing = Der(kKey1) + '\0';
  const struct {
    const char* what;
    std::string key;
    std::string message;
    std::string signature;
    const char* text;
  } cases[] = {
      {"altered data", Der(kKey1), "kiro release 1.3.13", sig, "signature does not match"},
      {"other key", Der(kKey2), kMessage, sig, "signature does not match"},
      {"altered signature", Der(kKey1), kMessage, flipped, "signature does not match"},
      {"garbage signature", Der(kKey1), kMessage, "not a DER signature", "malformed signature"},
      {"empty signature", Der(kKey1), kMessage, "", "malformed signature"},
      {"signature with trailing byte", Der(kKey1), kMessage, trailing, "malformed signature"},
      {"garbage key", "not a key", kMessage, sig, "malformed public key"},
      {"key with trailing byte", key_trailing, kMessage, sig, "malformed public key"},
      {"P-384 key", Der(kP384Key), kMessage, sig, "public key is not an ECDSA P-256 key"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VerifyEcdsaP256(c.key, Digest(c.message), c.signature).Text(), c.text) << c.what;
  }
}

TEST_F(EcdsaP256, ChecksAKeyAlone) {
  EXPECT_TRUE(CheckEcdsaP256PublicKey(Der(kKey1)).ok());
  EXPECT_EQ(CheckEcdsaP256PublicKey("not a key").Text(), "malformed public key");
  EXPECT_EQ(CheckEcdsaP256PublicKey(Der(kKey1) + '\0').Text(), "malformed public key");
  EXPECT_EQ(CheckEcdsaP256PublicKey(Der(kP384Key)).Text(), "public key is not an ECDSA P-256 key");
}

TEST(RandomSource, FillsAndDiffers) {
  std::array<uint8_t, 32> a{};
  std::array<uint8_t, 32> b{};
  ASSERT_TRUE(RandomSource::System().Fill(a).ok());
  ASSERT_TRUE(RandomSource::System().Fill(b).ok());
  EXPECT_NE(a, b);
  EXPECT_TRUE(RandomSource::System().Fill({}).ok());
}

}  // namespace
}  // namespace kiro::platform
