/*
 * Tests the signing steps one by one against fixed strings, then SignApiRequest as a whole through
 * a fixture with a fake clock and fake random bytes. With time and nonce fixed, the complete
 * string to sign and the signature can be compared literally. The later fixture tests each change
 * one input, such as an old parameter, the region, the key pair or the random source, and check
 * what signing does to the request.
 */
#include "dnsapi/signer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testing/fake_clock.h"
#include "testing/fake_random.h"

namespace kiro::dnsapi {
namespace {

// Used both as a formatting case and as the fixture's clock reading.
constexpr int64_t k20210620T100000Z = 1'624'183'200;

// The provider's published example of a signed request, verbatim: its time
// stamp parameter is spelled "TimeStamp" there, and sorts after
// "SignatureVersion" byte by byte.
TEST(Signer, MatchesThePublishedExample) {
  const ParamMap query = {
      {"AccessKeyId", "testid"},
      {"Action", "DescribeRegions"},
      {"Format", "XML"},
      {"SignatureMethod", "HMAC-SHA1"},
      {"SignatureNonce", "3ee8c1b8-83d3-44af-a94f-4e0ad82fd6cf"},
      {"SignatureVersion", "1.0"},
      {"TimeStamp", "2016-02-23T12:46:24Z"},
      {"Version", "2014-05-26"},
  };
  // The time's colons appear as "%253A" because they are encoded once in the canonical string and
  // again here.
  const std::string want =
      "GET&%2F&AccessKeyId%3Dtestid%26Action%3DDescribeRegions%26Format%3DXML%26SignatureMethod%"
      "3DHMAC-SHA1%26SignatureNonce%3D3ee8c1b8-83d3-44af-a94f-4e0ad82fd6cf%26SignatureVersion%3D1."
      "0%26TimeStamp%3D2016-02-23T12%253A46%253A24Z%26Version%3D2014-05-26";
  // The pieces are called directly because SignApiRequest would add SignatureType and a parameter
  // spelled "Timestamp", and the example has neither.
  const std::string sts = ComposeStringToSign("GET", query, {});
  EXPECT_EQ(sts, want);
  EXPECT_EQ(ComputeSignature(sts, "testsecret"), "CT1S6KnwH76qELKied6z9TRNgkV=");
}

// "a" is in both maps, "b" only in the query and "c" only in the form, so the merge meets an equal
// name and a name from either side alone.
TEST(Signer, FormParameterWinsOverQueryParameterOfTheSameName) {
  EXPECT_EQ(CanonicalQueryString({{"a", "q"}, {"b", "q"}}, {{"a", "f"}, {"c", "f"}}),
            "a=f&b=q&c=f");
}

TEST(Signer, EmptySecretSignsWithTheKeyAmpersandAlone) {
  // HMAC-SHA1 keyed "&" over "x", computed independently.
  EXPECT_EQ(ComputeSignature("x", ""), "VT12CfwfHqPQtK6B+Qd/CFnlYUc=");
}

TEST(Signer, FormatsTheTimeStampInUtcWholeSeconds) {
  struct Case {
    int64_t seconds;
    const char* want;
  };
  // The cases cover zero padding at the epoch and the last second of a leap day.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {1'456'231'584, "2016-02-23T12:46:24Z"},
      {k20210620T100000Z, "2021-06-20T10:00:00Z"},
      {1'709'251'199, "2024-02-29T23:59:59Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatTimestamp(c.seconds), c.want);
}

TEST(Signer, NonceIsAVersion4UuidInLowerCaseHex) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* want;
  };
  // All-zero and all-one bytes show which bits are forced: 00 becomes 40 and 80, ff becomes 4f and
  // bf. In the third case 06 turns into 46 and 08 into 88, and the other bytes pass through in
  // order.
  const Case cases[] = {
      {{0x00}, "00000000000040008000000000000000"},
      {{0xff}, "ffffffffffff4fffbfffffffffffffff"},
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, "000102030405460788090a0b0c0d0e0f"},
  };
  for (const Case& c : cases) {
    testing::FakeRandom random(c.bytes);
    Result<std::string> nonce = NewSignatureNonce(random);
    ASSERT_TRUE(nonce.ok());
    EXPECT_EQ(nonce.value(), c.want);
  }
}

TEST(Signer, NonceFromTheSystemSourceIsFreshEachTime) {
  Result<std::string> a = NewSignatureNonce(platform::RandomSource::System());
  Result<std::string> b = NewSignatureNonce(platform::RandomSource::System());
  ASSERT_TRUE(a.ok() && b.ok());
  // A version-4 UUID has 122 random bits, so two equal draws are not a practical concern.
  EXPECT_NE(a.value(), b.value());
  EXPECT_EQ(a.value().size(), 32u);
  // Digit 12 is the high half of byte 6, which holds the version.
  EXPECT_EQ(a.value()[12], '4');
}

// Holds one unsigned UpdateDomainRecord request with everything needed to sign it. Tests alter the
// members, call Sign, and then read the result from request_, which is signed in place.
class SignApiRequestTest : public ::testing::Test {
 protected:
  SignApiRequestTest() : clock_(k20210620T100000Z * platform::kNanosPerSecond) {
    request_.method = "POST";
    request_.version = "2015-01-09";
    request_.action_name = "UpdateDomainRecord";
    request_.accept_format = "JSON";
    // None of the common parameters is set here, so those found after signing were put there by
    // SignApiRequest.
    request_.query_params = {
        {"RecordId", "1234"}, {"RR", "web1"}, {"Type", "A"}, {"Value", "203.0.113.7"}};
  }

  // May be called repeatedly in one test; each call signs request_ as the previous one left it.
  Error Sign(std::string_view region = "cn-hangzhou") {
    return SignApiRequest(request_, keys_, region, clock_, random_);
  }

  ApiRequest request_;
  AccessKeyPair keys_{"testid", "testsecret"};
  testing::FakeClock clock_;
  testing::FakeRandom random_;
};

// The UpdateDomainRecord example, worked out by hand; the signature was
// computed independently of this code.
TEST_F(SignApiRequestTest, SignsAnUpdateDomainRecordRequest) {
  ASSERT_TRUE(Sign().ok());
  // RR comes before RecordId because the order is by bytes and "R" is less than "e". The empty
  // SignatureType still takes part, as "SignatureType%3D" with nothing after it.
  EXPECT_EQ(request_.string_to_sign,
            "POST&%2F&AccessKeyId%3Dtestid%26Action%3DUpdateDomainRecord%26Format%3DJSON%26RR%"
            "3Dweb1%26RecordId%3D1234%26RegionId%3Dcn-hangzhou%26SignatureMethod%3DHMAC-SHA1%"
            "26SignatureNonce%3D000102030405460788090a0b0c0d0e0f%26SignatureType%3D%"
            "26SignatureVersion%3D1.0%26Timestamp%3D2021-06-20T10%253A00%253A00Z%26Type%3DA%"
            "26Value%3D203.0.113.7%26Version%3D2015-01-09");
  const ParamMap want = {
      {"AccessKeyId", "testid"},
      {"Action", "UpdateDomainRecord"},
      {"Format", "JSON"},
      {"RR", "web1"},
      {"RecordId", "1234"},
      {"RegionId", "cn-hangzhou"},
      {"Signature", "3Rlc4xRiVnYw60Qf39dkbs/9E5s="},
      {"SignatureMethod", "HMAC-SHA1"},
      {"SignatureNonce", "000102030405460788090a0b0c0d0e0f"},
      {"SignatureType", ""},
      {"SignatureVersion", "1.0"},
      {"Timestamp", "2021-06-20T10:00:00Z"},
      {"Type", "A"},
      {"Value", "203.0.113.7"},
      {"Version", "2015-01-09"},
  };
  // Comparing the whole map also catches a parameter that is missing or should not be there.
  EXPECT_EQ(request_.query_params, want);
  EXPECT_EQ(request_.headers, (ParamMap{{"Content-Type", "application/x-www-form-urlencoded"}}));
}

TEST_F(SignApiRequestTest, CommonParametersReplaceSameNamedOnesAndOldSignatureGoes) {
  request_.query_params["Action"] = "Other";
  request_.query_params["Timestamp"] = "old";
  request_.query_params["Signature"] = "old";
  ASSERT_TRUE(Sign().ok());
  EXPECT_EQ(request_.query_params["Action"], "UpdateDomainRecord");
  EXPECT_EQ(request_.query_params["Timestamp"], "2021-06-20T10:00:00Z");
  // Recomputing from the stored string shows that string_to_sign is the very text that was signed.
  EXPECT_EQ(request_.query_params["Signature"],
            ComputeSignature(request_.string_to_sign, keys_.secret));
  // Would find "old" if the former Signature were dropped only after composing the string.
  EXPECT_EQ(request_.string_to_sign.find("old"), std::string::npos);
}

TEST_F(SignApiRequestTest, RegionIdAlreadyPresentKeepsItsValueEvenWhenEmpty) {
  // The second pass signs a request that already carries the first pass's parameters, so it covers
  // signing again as well as an empty region.
  for (const char* present : {"cn-shanghai", ""}) {
    request_.query_params["RegionId"] = present;
    ASSERT_TRUE(Sign("cn-hangzhou").ok());
    EXPECT_EQ(request_.query_params["RegionId"], present);
  }
}

TEST_F(SignApiRequestTest, EmptyAccessKeyIdIsStillSent) {
  keys_ = {"", ""};
  ASSERT_TRUE(Sign().ok());
  // rfind with position 0 can match only at the start, so this is a prefix test. "%3D%26" is the
  // "=" followed at once by the next "&", that is, an empty ID.
  EXPECT_EQ(request_.string_to_sign.rfind("POST&%2F&AccessKeyId%3D%26Action", 0), 0u);
  EXPECT_EQ(request_.query_params["Signature"], ComputeSignature(request_.string_to_sign, ""));
}

TEST_F(SignApiRequestTest, RandomSourceFailureLeavesTheRequestUntouched) {
  random_.set_failure("entropy gone");
  // Copied before signing so that the maps can be compared afterwards.
  const ApiRequest before = request_;
  const Error err = Sign();
  // The wrapping message comes first, then the text of the random source's own error.
  EXPECT_EQ(err.Text(), "cannot make the signature nonce: entropy gone");
  EXPECT_EQ(request_.query_params, before.query_params);
  EXPECT_EQ(request_.headers, before.headers);
  // Empty because this request was never signed before the failure.
  EXPECT_EQ(request_.string_to_sign, "");
}

TEST_F(SignApiRequestTest, TheSecretAppearsNowhereInTheRequest) {
  // A distinctive value, since the search below looks for part of it.
  keys_.secret = "s3cr3t-value";
  ASSERT_TRUE(Sign().ok());
  EXPECT_EQ(request_.string_to_sign.find("s3cr3t"), std::string::npos);
  // The loop also covers the Signature and AccessKeyId values, which the string to sign either
  // lacks or holds in encoded form.
  for (const auto& [name, value] : request_.query_params) {
    EXPECT_EQ(value.find("s3cr3t"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace kiro::dnsapi
