#include "base/error.h"

#include <gtest/gtest.h>

#include <string>

namespace kiro {
namespace {

TEST(Error, TextsOfTheApiErrorKinds) {
  Error::ServerFields server;
  server.status = 400;
  server.code = "DomainRecordDuplicate";
  server.recommend = "https://api.example/r";
  server.request_id = "R-1";
  server.message = "The DNS record already exists.";

  struct Case {
    Error error;
    std::string text;
  };
  const Case cases[] = {
      {Error(), ""},
      {Error::ApiClient("SDK.TimeoutError", "timed out"), "[SDK.TimeoutError] timed out"},
      {Error::ApiClient("", "no code"), "[SDK.ClientError] no code"},
      {Error::ApiClient("SDK.TimeoutError", "timed out", Error::Plain("connection refused")),
       "[SDK.TimeoutError] timed out\ncaused by:\nconnection refused"},
      // A cause that is no error is no cause.
      {Error::ApiClient("X", "m", Error()), "[X] m"},
      {Error::ApiClient("A", "outer", Error::ApiClient("", "inner", Error::Plain("root"))),
       "[A] outer\ncaused by:\n[SDK.ClientError] inner\ncaused by:\nroot"},
      {Error::ApiServer(server),
       "SDK.ServerError\nErrorCode: DomainRecordDuplicate\nRecommend: https://api.example/r\n"
       "RequestId: R-1\nMessage: The DNS record already exists."},
      {Error::ApiServer({}), "SDK.ServerError\nErrorCode: \nRecommend: \nRequestId: \nMessage: "},
      // The service's text stays on its line, and a page is cut.
      {Error::ApiServer({.status = 502,
                         .request_id = "R\n2",
                         .code = "X\x1b[31m",
                         .recommend = "r\rs",
                         .message = "<html>\n" + std::string(5000, 'x')}),
       "SDK.ServerError\nErrorCode: X\\x1b[31m\nRecommend: r\\rs\nRequestId: R\\n2\nMessage: "
       "<html>\\n" +
           std::string(1017, 'x') + "... (5007 bytes)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.Text(), c.text);
}

// The service echoes the string to sign of a request whose signature it
// refused; the access key ID in it is masked as the API trace masks it.
TEST(Error, AnAccessKeyIdInTheServicesTextIsMasked) {
  const Error e = Error::ApiServer(
      {.status = 400,
       .request_id = "R-3",
       .code = "SignatureDoesNotMatch",
       .recommend = "InvalidAccessKeySecret: Please check you AccessKeySecret",
       .message = "Specified signature is not matched with our calculation. server string to "
                  "sign is:GET&%2F&AccessKeyId%3DLTAI5tAbCdEf%26Action%3DDescribeDomainRecords"});
  EXPECT_EQ(e.Text(),
            "SDK.ServerError\nErrorCode: SignatureDoesNotMatch\nRecommend: InvalidAccessKeySecret: "
            "Please check you AccessKeySecret\nRequestId: R-3\nMessage: Specified signature is not "
            "matched with our calculation. server string to sign "
            "is:GET&%2F&AccessKeyId%3DLTAI****%26Action%3DDescribeDomainRecords");
  // The fields keep the whole text, for the comparison of the strings to sign.
  EXPECT_NE(e.server().message.find("LTAI5tAbCdEf"), std::string::npos);
  EXPECT_EQ(Error::ApiServer({.status = 400,
                              .request_id = "",
                              .code = "",
                              .recommend = "",
                              .message = "bad AccessKeyId=LTAI5tAbCdEf&x=1"})
                .Text(),
            "SDK.ServerError\nErrorCode: \nRecommend: \nRequestId: \nMessage: bad "
            "AccessKeyId=LTAI****&x=1");
}

TEST(Error, AnEmptyCodeIsKeptAsGiven) {
  const Error e = Error::ApiClient("", "m");
  EXPECT_EQ(e.code(), "");
  EXPECT_EQ(e.kind(), Error::Kind::kApiClient);
  EXPECT_EQ(e.cause(), nullptr);
}

}  // namespace
}  // namespace kiro
