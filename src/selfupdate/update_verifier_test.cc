#include "selfupdate/update_verifier.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "platform/crypto.h"
#include "testing/fake_transport.h"
#include "testing/testing_keys.h"

namespace kiro::selfupdate {
namespace {

constexpr char kFileUrl[] = "http://update.test:55280/soft/files/kiro.exe";
constexpr char kSigUrl[] = "http://update.test:55280/soft/files/kiro.exe.sig";

std::string Der(const char* base64) { return platform::Base64Decode(base64).value(); }

std::array<uint8_t, 32> Digest(std::string_view data) {
  std::unique_ptr<platform::Sha256> sha = platform::Sha256::Create();
  sha->Update(data);
  return sha->Final();
}

TEST(DecodeReleaseKey, AcceptsOnlyAP256Key) {
  const Result<std::string> good = DecodeReleaseKey(testkeys::kReleaseKey);
  ASSERT_TRUE(good.ok()) << good.error().Text();
  EXPECT_EQ(good.value(), Der(testkeys::kReleaseKey));

  const struct {
    const char* base64;
    const char* error;
  } cases[] = {
      {"", "no release key built in"},
      {"not base64!", "release key: base64: length is not a multiple of 4"},
      {"AAAA", "release key: malformed public key"},
      // A P-384 key.
      {"MHYwEAYHKoZIzj0CAQYFK4EEACIDYgAE6FnZS6aaawYEcs/vhe1+unSPGR6p+A1erqLD01X236iSFDo1J/"
       "DXjlGtNCAF"
       "vVtZblFkgmk4i04gARvyg7/0K/gTmbKjCwpQEzXjQi9HzoC6GQTYQ4V7Y3AcOwSiHeeG",
       "release key: public key is not an ECDSA P-256 key"},
  };
  for (const auto& c : cases) {
    const Result<std::string> key = DecodeReleaseKey(c.base64);
    ASSERT_FALSE(key.ok()) << c.base64;
    EXPECT_EQ(key.error().Text(), c.error);
  }
}

TEST(UpdateVerifier, FetchesTheDetachedSignatureWithItsBounds) {
  testing::FakeTransport transport;
  transport.PushResponse(200, Der(testkeys::kReleaseSignature));
  UpdateBounds bounds;
  UpdateVerifier verifier(transport, platform::WebProxyRules(), bounds, Der(testkeys::kReleaseKey));
  EXPECT_TRUE(verifier.Verify(kFileUrl, Digest(testkeys::kSignedPayload)).ok());
  ASSERT_EQ(transport.request_count(), 1u);
  const platform::HttpRequest request = transport.requests()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.url, kSigUrl);
  EXPECT_EQ(request.timeout_ms, bounds.signature_timeout_ms);
  EXPECT_EQ(request.max_body_bytes, bounds.max_signature_bytes);
}

TEST(UpdateVerifier, NamesTheSignatureWithoutTheUrlsUserInformation) {
  testing::FakeTransport transport;
  transport.PushResponse(404, "404 page not found\n");
  UpdateVerifier verifier(transport, platform::WebProxyRules(), UpdateBounds(),
                          Der(testkeys::kReleaseKey));
  const Error err = verifier.Verify("http://deploy:S3cretPw@update.test:55280/soft/files/kiro.exe",
                                    Digest(testkeys::kSignedPayload));
  EXPECT_EQ(err.Text(),
            "signature http://***@update.test:55280/soft/files/kiro.exe.sig: status 404");
  ASSERT_EQ(transport.request_count(), 1u);
  EXPECT_EQ(transport.requests()[0].url,
            "http://deploy:S3cretPw@update.test:55280/soft/files/kiro.exe.sig");
}

TEST(UpdateVerifier, RefusesAnythingButTheReleaseKeysSignatureOverTheFile) {
  const std::string payload = testkeys::kSignedPayload;
  const std::string sig = Der(testkeys::kReleaseSignature);
  std::string tampered = payload;
  tampered[5] ^= 0x20;
  const std::string where = std::string("signature ") + kSigUrl + ": ";
  const struct {
    const char* what;
    std::optional<platform::HttpResponse> answer;  // nullopt: no response
    std::string file;
    std::string error;
  } cases[] = {
      {"no signature on the server", testing::FakeTransport::Response(404, "404 page not found\n"),
       payload, where + "status 404"},
      {"server not reachable", std::nullopt, payload, where + "connection refused"},
      {"garbage signature", testing::FakeTransport::Response(200, "not a signature"), payload,
       where + "malformed signature"},
      {"empty signature", testing::FakeTransport::Response(200, ""), payload,
       where + "malformed signature"},
      {"truncated signature", testing::FakeTransport::Response(200, sig.substr(0, 40)), payload,
       where + "malformed signature"},
      {"oversized signature", testing::FakeTransport::Response(200, std::string(5000, 'x')),
       payload, where + "fake transport: body longer than 4096 bytes"},
      {"other key's signature",
       testing::FakeTransport::Response(200, Der(testkeys::kOtherSignature)), payload,
       where + "signature does not match"},
      {"tampered file", testing::FakeTransport::Response(200, sig), tampered,
       where + "signature does not match"},
      {"truncated file", testing::FakeTransport::Response(200, sig),
       payload.substr(0, payload.size() - 1), where + "signature does not match"},
      {"file with a byte more", testing::FakeTransport::Response(200, sig), payload + "\n",
       where + "signature does not match"},
  };
  for (const auto& c : cases) {
    testing::FakeTransport transport;
    if (c.answer) {
      transport.Push(*c.answer);
    } else {
      transport.PushError("connection refused");
    }
    UpdateVerifier verifier(transport, platform::WebProxyRules(), UpdateBounds(),
                            Der(testkeys::kReleaseKey));
    EXPECT_EQ(verifier.Verify(kFileUrl, Digest(c.file)).Text(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace kiro::selfupdate
