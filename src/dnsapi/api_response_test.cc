#include "dnsapi/api_response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/log_capture.h"

namespace kiro::dnsapi {
namespace {

// A response record with one field of each simple kind.
struct Probe : ResponseRecord {
  std::string RequestId;
  int Count = 0;
  bool Locked = false;

  std::string_view JsonName() const override { return "Probe"; }
  void VisitFields(FieldVisitor& v) override {
    v.Field("RequestId", &RequestId);
    v.Field("Count", &Count);
    v.Field("Locked", &Locked);
  }
};

platform::HttpResponse Http(int status, std::string body,
                            std::vector<platform::HttpHeader> headers = {}) {
  platform::HttpResponse r;
  r.status = status;
  r.protocol = "HTTP/1.1";
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

std::string ServerText(std::string_view code, std::string_view recommend,
                       std::string_view request_id, std::string_view message) {
  return "SDK.ServerError\nErrorCode: " + std::string(code) +
         "\nRecommend: " + std::string(recommend) + "\nRequestId: " + std::string(request_id) +
         "\nMessage: " + std::string(message);
}

class DecodeResponseTest : public ::testing::Test {
 protected:
  testing::LogCapture trace_lines_;
  ApiTrace trace_{true, trace_lines_};
  ApiTrace quiet_{false, trace_lines_};
};

TEST_F(DecodeResponseTest, SuccessFillsTheRecordAndKeepsTheRawResponse) {
  Probe p;
  const Error e = DecodeResponse(
      Http(200, R"({"RequestId":"R1","Count":"5","Locked":"TRUE"})",
           {{"Content-Type", "application/json"}, {"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}),
      p, "JSON", quiet_);
  ASSERT_TRUE(e.ok()) << e.Text();
  EXPECT_EQ(p.RequestId, "R1");
  EXPECT_EQ(p.Count, 5);
  EXPECT_TRUE(p.Locked);
  EXPECT_EQ(p.api_response().status, 200);
  EXPECT_TRUE(p.api_response().IsSuccess());
  EXPECT_EQ(p.api_response().body, R"({"RequestId":"R1","Count":"5","Locked":"TRUE"})");
  EXPECT_EQ(p.api_response().headers.at("Content-Type"),
            std::vector<std::string>{"application/json"});
  EXPECT_EQ(p.api_response().headers.at("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_TRUE(trace_lines_.lines().empty()) << "the trace is off";
}

TEST_F(DecodeResponseTest, TheBodyGoesToTheTraceWhenItIsOn) {
  Probe p;
  ASSERT_TRUE(DecodeResponse(Http(200, R"({"Count":1})"), p, "JSON", trace_).ok());
  Probe q;
  ASSERT_TRUE(DecodeResponse(Http(200, ""), q, "JSON", trace_).ok());
  EXPECT_EQ(trace_lines_.lines(), (std::vector<std::string>{"{\"Count\":1}\n", "\n"}));
}

TEST_F(DecodeResponseTest, ABodyReadFailureIsReturnedUnchanged) {
  platform::HttpResponse http = Http(200, R"({"Count":1})");
  http.body_error = Error::Plain("read tcp 127.0.0.1:1->127.0.0.1:2: connection reset");
  Probe p;
  const Error e = DecodeResponse(http, p, "JSON", trace_);
  EXPECT_EQ(e.kind(), Error::Kind::kPlain);
  EXPECT_EQ(e.Text(), "read tcp 127.0.0.1:1->127.0.0.1:2: connection reset");
  EXPECT_EQ(p.Count, 0);
  EXPECT_EQ(p.api_response().status, 0);
  EXPECT_TRUE(trace_lines_.lines().empty());
}

// The status decides first; an error body never fails the call itself.
TEST_F(DecodeResponseTest, StatusesOutsideTheSuccessRangeGiveServerErrors) {
  const std::string html = "<html><body><h1>502 Bad Gateway</h1></body></html>";
  struct Case {
    int status;
    std::string body;
    std::string want;  // empty: no error
  };
  const Case cases[] = {
      {200, "", ""},
      {299, R"({"Count":1})", ""},
      {204, "", ""},
      {400,
       R"({"RequestId":"R-9","HostId":"alidns.aliyuncs.com","Code":"DomainRecordDuplicate",)"
       R"("Message":"The DNS record already exists.","Recommend":"https://next.api/x?c=1"})",
       ServerText("DomainRecordDuplicate", "https://next.api/x?c=1", "R-9",
                  "The DNS record already exists.")},
      {502, html, ServerText("", "", "", html)},
      {500, "", ServerText("", "", "", "")},
      {300, R"({"Code":"Moved"})", ServerText("Moved", "", "", R"({"Code":"Moved"})")},
      {199, "x", ServerText("", "", "", "x")},
      {404, R"({"Code":404,"Message":"not found"})", ServerText("", "", "", "not found")},
  };
  for (const Case& c : cases) {
    Probe p;
    const Error e = DecodeResponse(Http(c.status, c.body), p, "JSON", quiet_);
    EXPECT_EQ(e.Text(), c.want) << c.status << " " << c.body;
    EXPECT_EQ(p.api_response().status, c.status);
    EXPECT_EQ(p.api_response().body, c.body);
    if (!e.ok()) {
      EXPECT_EQ(e.kind(), Error::Kind::kApiServer);
      EXPECT_EQ(e.server().status, c.status);
      EXPECT_EQ(p.Count, 0) << "an error body is not decoded into the record";
    }
  }
}

TEST_F(DecodeResponseTest, ACommonRequestKeepsOnlyTheRawResponse) {
  ApiResponse raw;
  EXPECT_TRUE(DecodeResponse(Http(200, "not json at all"), raw, nullptr, "JSON", quiet_).ok());
  EXPECT_EQ(raw.body, "not json at all");
  const Error e = DecodeResponse(Http(403, R"({"Code":"Forbidden.RAM","Message":"no"})"), raw,
                                 nullptr, "JSON", quiet_);
  EXPECT_EQ(e.Text(), ServerText("Forbidden.RAM", "", "", "no"));
  EXPECT_EQ(raw.status, 403);
}

TEST_F(DecodeResponseTest, OnlyTheJsonFormatIsDecoded) {
  struct Case {
    std::string_view format;
    int count;
  };
  const Case cases[] = {{"JSON", 7}, {"json", 7}, {"Json", 7}, {"XML", 0}, {"", 0}};
  for (const Case& c : cases) {
    Probe p;
    const Error e = DecodeResponse(Http(200, R"({"Count":7})"), p, c.format, quiet_);
    EXPECT_TRUE(e.ok()) << c.format << ": " << e.Text();
    EXPECT_EQ(p.Count, c.count) << c.format;
  }
  Probe p;
  EXPECT_TRUE(
      DecodeResponse(Http(200, "<Response><Count>7</Count></Response>"), p, "XML", quiet_).ok());
}

TEST_F(DecodeResponseTest, ABodyThatDoesNotDecodeIsAJsonUnmarshalError) {
  Probe p;
  const Error e =
      DecodeResponse(Http(200, R"({"RequestId":"R2","Locked":"yes"})"), p, "JSON", quiet_);
  EXPECT_EQ(e.kind(), Error::Kind::kApiClient);
  EXPECT_EQ(e.code(), "SDK.JsonUnmarshalError");
  EXPECT_EQ(e.Text(),
            "[SDK.JsonUnmarshalError] Failed to decode the response body; its HTTP status and "
            "body text remain available.\ncaused by:\nProbe.Locked: bool decoder: unsupported "
            "bool value: yes, error found in #10 byte of ...|ked\":\"yes\"}|..., bigger context "
            "...|{\"RequestId\":\"R2\",\"Locked\":\"yes\"}|...");
  EXPECT_EQ(p.RequestId, "R2") << "fields before the failure may be set";
  EXPECT_EQ(p.api_response().body, R"({"RequestId":"R2","Locked":"yes"})");

  const Error html = DecodeResponse(Http(200, "<html></html>"), p, "JSON", quiet_);
  EXPECT_EQ(html.code(), "SDK.JsonUnmarshalError");
  ASSERT_NE(html.cause(), nullptr);
  EXPECT_EQ(html.cause()->Text(),
            "Probe: read json: Invalid value., error found in #0 byte of ...|<html></ht|..., "
            "bigger context ...|<html></html>|...");
}

TEST(ServerErrorFromBody, OnlyStringValuesOfTheFourTopLevelKeysCount) {
  struct Case {
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {R"({"RequestId":"r","Code":"c","Recommend":"rec","Message":"m"})",
       ServerText("c", "rec", "r", "m")},
      {R"({"Code":"c"})", ServerText("c", "", "", R"({"Code":"c"})")},
      {R"({"code":"c","message":"m","requestid":"r"})",
       ServerText("", "", "", R"({"code":"c","message":"m","requestid":"r"})")},
      {R"({"Code":null,"Message":null,"RequestId":7,"Recommend":["x"]})",
       ServerText("", "", "", R"({"Code":null,"Message":null,"RequestId":7,"Recommend":["x"]})")},
      {R"({"Error":{"Code":"nested"}})", ServerText("", "", "", R"({"Error":{"Code":"nested"}})")},
      {R"(["Code","c"])", ServerText("", "", "", R"(["Code","c"])")},
      {R"("Code")", ServerText("", "", "", R"("Code")")},
      // Strict: anything after the value, or a malformed value, is not JSON.
      {R"({"Code":"c"} x)", ServerText("", "", "", R"({"Code":"c"} x)")},
      {R"({"Code":"c",})", ServerText("", "", "", R"({"Code":"c",})")},
      // The text shows the service's controls escaped, each field on its line.
      {std::string("{\"Code\":\"c\"}\0x", 14), ServerText("", "", "", "{\"Code\":\"c\"}\\x00x")},
      {" {\"Code\":\"c\"}\n", ServerText("c", "", "", " {\"Code\":\"c\"}\\n")},
      {R"({"Message":"a\nb\u00e9"})", ServerText("", "", "", "a\\nb\xc3\xa9")},
      {"", ServerText("", "", "", "")},
  };
  for (const Case& c : cases) {
    const Error e = ServerErrorFromBody(418, c.body);
    EXPECT_EQ(e.kind(), Error::Kind::kApiServer);
    EXPECT_EQ(e.server().status, 418);
    EXPECT_EQ(e.Text(), c.want) << c.body;
    EXPECT_EQ(e.cause(), nullptr);
  }
}

TEST(ServerErrorFromBody, DeepNestingIsNotJsonThatCrashes) {
  const std::string body = std::string(200000, '[') + std::string(200000, ']');
  EXPECT_EQ(ServerErrorFromBody(500, body).server().message, body);
}

class SignatureMismatchTest : public ::testing::Test {
 protected:
  static Error ServerError(std::string code, std::string message) {
    Error::ServerFields f;
    f.status = 400;
    f.request_id = "R-1";
    f.code = std::move(code);
    f.recommend = "https://api.example/recommend";
    f.message = std::move(message);
    return Error::ApiServer(f);
  }

  testing::LogCapture trace_lines_;
  ApiTrace trace_{true, trace_lines_};
};

constexpr std::string_view kSigned =
    "POST&%2F&AccessKeyId%3Dtestid%26Action%3DUpdateDomainRecord%26Format%3DJSON";
constexpr std::string_view kInvalidSecret =
    "InvalidAccessKeySecret: Please check you AccessKeySecret";
constexpr std::string_view kOriginal = "https://api.example/recommend";

TEST_F(SignatureMismatchTest, RecommendationFollowsTheComparedStrings) {
  const std::string quoted =
      "Specified signature is not matched with our calculation. server "
      "string to sign is:" +
      std::string(kSigned);
  struct Case {
    std::string code;
    std::string message;
    std::string_view string_to_sign;
    std::string_view recommend;  // empty: the fault sentence
  };
  const Case cases[] = {
      {"SignatureDoesNotMatch", quoted, kSigned, kInvalidSecret},
      {"IncompleteSignature", quoted, kSigned, kInvalidSecret},
      // Only up to a second occurrence of the marker.
      {"SignatureDoesNotMatch",
       "server string to sign is:" + std::string(kSigned) + "server string to sign is:other",
       kSigned, kInvalidSecret},
      {"SignatureDoesNotMatch", quoted, "POST&%2F&other", ""},
      {"SignatureDoesNotMatch", quoted + " ", kSigned, ""},
      // Left alone: another code, no string to sign, no quoted string.
      {"InvalidAccessKeyId.NotFound", quoted, kSigned, kOriginal},
      {"signaturedoesnotmatch", quoted, kSigned, kOriginal},
      {"SignatureDoesNotMatch", quoted, "", kOriginal},
      {"SignatureDoesNotMatch", "Specified signature is not matched with our calculation.", kSigned,
       kOriginal},
  };
  for (const Case& c : cases) {
    const Error e =
        CheckSignatureMismatch(ServerError(c.code, c.message), c.string_to_sign, trace_);
    ASSERT_EQ(e.kind(), Error::Kind::kApiServer);
    if (c.recommend.empty()) {
      EXPECT_NE(e.server().recommend, kOriginal) << c.message;
      EXPECT_NE(e.server().recommend, kInvalidSecret) << c.message;
      EXPECT_NE(e.server().recommend.find("report"), std::string::npos);
    } else {
      EXPECT_EQ(e.server().recommend, c.recommend) << c.code << " " << c.message;
    }
    EXPECT_EQ(e.server().code, c.code);
    EXPECT_EQ(e.server().message, c.message);
    EXPECT_EQ(e.server().request_id, "R-1");
    EXPECT_EQ(e.server().status, 400);
  }
}

TEST_F(SignatureMismatchTest, EqualStringsGiveTheSecretRecommendationAndNoTrace) {
  const Error e = CheckSignatureMismatch(
      ServerError("SignatureDoesNotMatch", "server string to sign is:" + std::string(kSigned)),
      kSigned, trace_);
  // The log shows the echoed string to sign with the key ID masked.
  EXPECT_EQ(e.Text(),
            ServerText("SignatureDoesNotMatch", kInvalidSecret, "R-1",
                       "server string to sign is:POST&%2F&AccessKeyId%3Dtest****%26Action%"
                       "3DUpdateDomainRecord%26Format%3DJSON"));
  EXPECT_TRUE(trace_lines_.lines().empty());
}

TEST_F(SignatureMismatchTest, DifferentStringsAreTracedMasked) {
  const Error e = CheckSignatureMismatch(
      ServerError("SignatureDoesNotMatch", "server string to sign is:GET&%2F&AccessKeyId%3Dtestid"),
      kSigned, trace_);
  EXPECT_EQ(trace_lines_.lines(),
            (std::vector<std::string>{
                "Client StringToSign: "
                "POST&%2F&AccessKeyId%3Dtest****%26Action%3DUpdateDomainRecord%26Format%3DJSON\n",
                "Server StringToSign: GET&%2F&AccessKeyId%3Dtest****\n"}));
}

TEST_F(SignatureMismatchTest, OtherErrorsPassThrough) {
  const Error client = Error::ApiClient("SDK.TimeoutError", "timed out");
  EXPECT_EQ(CheckSignatureMismatch(client, kSigned, trace_).Text(), client.Text());
  EXPECT_TRUE(CheckSignatureMismatch(Error(), kSigned, trace_).ok());
}

}  // namespace
}  // namespace kiro::dnsapi
