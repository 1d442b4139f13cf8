#include "agent/check_update.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/crypto.h"
#include "testing/fake_transport.h"
#include "testing/testing_keys.h"

namespace kiro {
namespace {

using State = UpdateFinding::State;
using testing::FakeTransport;
namespace testkeys = selfupdate::testkeys;

constexpr char kUrl[] = "http://update.test:55280/soft/files/kiro-linux-amd64";
constexpr int64_t kSecond = platform::kNanosPerSecond;
// "Mon, 01 Jan 2024 10:00:00 GMT" and this machine's clock a day later.
constexpr char kLastModified[] = "Mon, 01 Jan 2024 10:00:00 GMT";
constexpr int64_t kServerTime = 1704103200;
constexpr int64_t kNow = (kServerTime + 86400) * kSecond;

std::string Der(const char* base64) { return platform::Base64Decode(base64).value(); }

UpdateQuestion Question(int64_t exe_mtime_seconds, std::string key = testkeys::kReleaseKey) {
  return UpdateQuestion{.update_host = "update.test",
                        .release_key = std::move(key),
                        .system = "linux",
                        .arch = "amd64",
                        .exe_mtime_nanos = exe_mtime_seconds * kSecond};
}

class CheckUpdateTest : public ::testing::Test {
 protected:
  UpdateFinding Ask(const UpdateQuestion& question) {
    return AskUpdateServer(question, transport_, platform::WebProxyRules(), kNow);
  }
  void ServeHead(const std::string& last_modified = kLastModified) {
    transport_.PushResponse(200, "", {{"Last-Modified", last_modified}});
  }
  std::vector<std::string> Sent() const {
    std::vector<std::string> sent;
    for (const platform::HttpRequest& r : transport_.requests())
      sent.push_back(r.method + " " + r.url);
    return sent;
  }

  FakeTransport transport_;
};

TEST_F(CheckUpdateTest, ABuildNoNewerIsOnlyAskedAbout) {
  ServeHead();
  const UpdateFinding finding = Ask(Question(kServerTime - 60));
  EXPECT_EQ(finding.state, State::kNotNewer);
  EXPECT_EQ(finding.url, kUrl);
  EXPECT_EQ(finding.last_modified, kLastModified);
  EXPECT_TRUE(finding.key_error.ok());
  EXPECT_EQ(Sent(), std::vector<std::string>{std::string("HEAD ") + kUrl});
}

TEST_F(CheckUpdateTest, ANewerBuildIsFetchedIntoMemoryAndItsSignatureChecked) {
  ServeHead();
  transport_.PushResponse(200, testkeys::kSignedPayload);
  transport_.PushResponse(200, Der(testkeys::kReleaseSignature));
  const UpdateFinding finding = Ask(Question(kServerTime - 61));
  EXPECT_EQ(finding.state, State::kVerified) << finding.detail;
  EXPECT_EQ(finding.length, static_cast<int64_t>(std::string(testkeys::kSignedPayload).size()));
  EXPECT_EQ(Sent(),
            (std::vector<std::string>{std::string("HEAD ") + kUrl, std::string("GET ") + kUrl,
                                      std::string("GET ") + kUrl + ".sig"}));
  // The download's own bounds, its body into a sink of our own.
  const platform::HttpRequest get = transport_.requests()[1];
  const selfupdate::UpdateBounds bounds;
  EXPECT_EQ(get.timeout_ms, bounds.download_timeout_ms);
  EXPECT_EQ(get.max_body_bytes, bounds.max_download_bytes);
  EXPECT_NE(get.sink, nullptr);
}

TEST_F(CheckUpdateTest, EveryOtherAnswerSaysWhat) {
  const std::string payload = testkeys::kSignedPayload;
  struct Case {
    const char* what;
    void (*serve)(FakeTransport&);
    std::string key;
    size_t cap;
    State state;
    std::string detail;
    size_t requests;
  };
  const std::vector<Case> cases = {
      {"no answer", [](FakeTransport& t) { t.PushError("dial tcp update.test:55280: refused"); },
       testkeys::kReleaseKey, 1 << 20, State::kFailed, "dial tcp update.test:55280: refused", 1},
      {"no build there", [](FakeTransport& t) { t.PushResponse(404); }, testkeys::kReleaseKey,
       1 << 20, State::kFailed, "status 404", 1},
      {"an unreadable date",
       [](FakeTransport& t) {
         t.PushResponse(200, "", {{"Last-Modified", "yesterday"}});
       },
       testkeys::kReleaseKey, 1 << 20, State::kFailed,
       "Last-Modified: parsing time \"yesterday\" as \"Mon, 02 Jan 2006 15:04:05 MST\": cannot "
       "parse \"yesterday\" as \"Mon\"",
       1},
      {"a date far ahead",
       [](FakeTransport& t) {
         t.PushResponse(200, "", {{"Last-Modified", "Thu, 04 Jan 2024 10:00:01 GMT"}});
       },
       testkeys::kReleaseKey, 1 << 20, State::kFailed,
       "Last-Modified Thu, 04 Jan 2024 10:00:01 GMT is more than a day ahead of this machine's "
       "clock; not taken",
       1},
      {"no release key",
       [](FakeTransport& t) {
         t.PushResponse(200, "", {{"Last-Modified", kLastModified}});
       },
       "", 1 << 20, State::kNoKey, "", 1},
      {"a refused download",
       [](FakeTransport& t) {
         t.PushResponse(200, "", {{"Last-Modified", kLastModified}});
         t.PushResponse(503, "busy");
       },
       testkeys::kReleaseKey, 1 << 20, State::kFetchFailed, "status 503", 2},
      {"a download over the cap",
       [](FakeTransport& t) {
         t.PushResponse(200, "", {{"Last-Modified", kLastModified}});
         t.PushResponse(200, testkeys::kSignedPayload);
       },
       testkeys::kReleaseKey, 4, State::kFetchFailed, "fake transport: body longer than 4 bytes",
       2},
      {"another key's signature",
       [](FakeTransport& t) {
         t.PushResponse(200, "", {{"Last-Modified", kLastModified}});
         t.PushResponse(200, testkeys::kSignedPayload);
         t.PushResponse(200, Der(testkeys::kOtherSignature));
       },
       testkeys::kReleaseKey, 1 << 20, State::kRefused,
       std::string("signature ") + kUrl + ".sig: signature does not match", 3},
  };
  for (const Case& c : cases) {
    FakeTransport transport;
    c.serve(transport);
    UpdateQuestion question = Question(0, c.key);
    question.bounds.max_download_bytes = c.cap;
    const UpdateFinding finding =
        AskUpdateServer(question, transport, platform::WebProxyRules(), kNow);
    EXPECT_EQ(finding.state, c.state) << c.what;
    EXPECT_EQ(finding.detail, c.detail) << c.what;
    EXPECT_EQ(transport.request_count(), c.requests) << c.what;
    EXPECT_EQ(finding.key_error.ok(), !c.key.empty()) << c.what;
  }
}

TEST_F(CheckUpdateTest, AnExecutableTimeFarAheadCountsAsOld) {
  ServeHead();
  EXPECT_EQ(Ask(Question(kServerTime + int64_t{3} * 86400, "")).state, State::kNoKey);
}

}  // namespace
}  // namespace kiro
