#include "dnsapi/api_trace.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace kiro::dnsapi {
namespace {

TEST(ApiTraceSwitch, OnOnlyForAnExactSdkItem) {
  struct Case {
    std::optional<std::string> debug;
    bool on;
  };
  const Case cases[] = {
      {std::nullopt, false}, {"", false},     {"sdk", true},      {"net,sdk", true},
      {"sdk,net", true},     {",sdk,", true}, {"SDK", false},     {"sdk2", false},
      {"net, sdk", false},   {"sdk ", false}, {"net;sdk", false}, {"xsdk", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TraceSwitchFromDebug(c.debug), c.on) << (c.debug ? *c.debug : "(unset)");
  }
}

TEST(ApiTrace, WritesEachLineWholeWithALineEndOnlyWhenOn) {
  testing::LogCapture sink;
  ApiTrace off(false, sink);
  off.Line("nothing");
  EXPECT_TRUE(sink.lines().empty());

  ApiTrace on(true, sink);
  on.Line("resolve endpoint with {}\n");
  on.Line("<");
  on.Line("/?AccessKeyId=LTAIsecretish&A=1");
  EXPECT_EQ(sink.lines(), (std::vector<std::string>{"resolve endpoint with {}\n\n", "<\n",
                                                    "/?AccessKeyId=LTAI****&A=1\n"}));
}

}  // namespace
}  // namespace kiro::dnsapi
