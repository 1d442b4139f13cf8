#include "platform/http_head.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiro::platform {
namespace {

HttpResponse Read(const std::vector<std::string>& lines, bool* done = nullptr) {
  HttpResponse r;
  HeadReader head(&r);
  for (const std::string& line : lines) head.Line(line);
  if (done != nullptr) *done = head.done();
  return r;
}

TEST(HeadReader, StatusLineAndHeadersInTheOrderReceived) {
  bool done = false;
  const HttpResponse r = Read({"HTTP/1.1 201 Made Here\r\n", "X-One:1\r\n",
                               "Set-Cookie: \t a=b \r\n", "X-One: 2\n", "Empty:\r\n", "\r\n"},
                              &done);
  EXPECT_TRUE(done);
  EXPECT_EQ(r.protocol, "HTTP/1.1");
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.reason, "Made Here");
  ASSERT_EQ(r.headers.size(), 4u);
  EXPECT_EQ(r.headers[0].name, "X-One");
  EXPECT_EQ(r.headers[0].value, "1");
  EXPECT_EQ(r.headers[1].value, "a=b");
  EXPECT_EQ(r.headers[2].value, "2");
  EXPECT_EQ(r.headers[3].name, "Empty");
  EXPECT_EQ(r.headers[3].value, "");
  EXPECT_EQ(r.Header("x-one"), "1");
}

TEST(HeadReader, OddStatusLines) {
  struct Case {
    const char* line;
    int status;
    const char* reason;
  };
  const Case cases[] = {
      {"HTTP/1.1 200", 200, ""},
      {"HTTP/1.1 200 ", 200, ""},
      {"HTTP/1.0 404 Not  Found", 404, "Not  Found"},
      {"HTTP/1.1 20x Odd", 20, "Odd"},
      {"HTTP/1.1", 0, ""},
  };
  for (const Case& c : cases) {
    const HttpResponse r = Read({c.line});
    EXPECT_EQ(r.status, c.status) << c.line;
    EXPECT_EQ(r.reason, c.reason) << c.line;
  }
}

// Interim and redirect responses come first; the last head is the one kept.
// Lines after the empty line (a chunked body's trailers) are not headers.
TEST(HeadReader, ALaterResponseStartsAfreshAndTrailersAreLeftOut) {
  bool done = true;
  HttpResponse r = Read({"HTTP/1.1 100 Continue", "", "HTTP/1.1 302 Found", "Location: /b", "",
                         "HTTP/1.1 200 OK", "X-Final: yes"},
                        &done);
  EXPECT_FALSE(done);  // the final head has not ended yet
  EXPECT_EQ(r.status, 200);
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].name, "X-Final");

  r = Read({"HTTP/1.1 200 OK", "Transfer-Encoding: chunked", "", "X-Trailer: t"}, &done);
  EXPECT_TRUE(done);
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_FALSE(r.Header("X-Trailer").has_value());
}

TEST(HeadReader, FoldedLinesContinueTheHeaderBefore) {
  const HttpResponse r =
      Read({"HTTP/1.1 200 OK", "X-Long: one", " two ", "\tthree", "X-Empty:", " more", ""});
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0].value, "one two three");
  EXPECT_EQ(r.headers[1].value, "more");
}

}  // namespace
}  // namespace kiro::platform
