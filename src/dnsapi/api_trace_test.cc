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

TEST(ApiTraceMask, CutsEveryAccessKeyIdToFourCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"> GET /?AccessKeyId=LTAI5tAbCdEf&Action=X HTTP/1.1",
       "> GET /?AccessKeyId=LTAI****&Action=X HTTP/1.1"},
      {"GET&%2F&AccessKeyId%3DLTAI5tAbCdEf%26Action%3DX",
       "GET&%2F&AccessKeyId%3DLTAI****%26Action%3DX"},
      {"/?AccessKeyId=ab&x=1", "/?AccessKeyId=ab****&x=1"},
      {"/?AccessKeyId=&x=1", "/?AccessKeyId=&x=1"},
      {"a AccessKeyId=KEY1xyz b AccessKeyId%3DKEY2xyz",
       "a AccessKeyId=KEY1**** b AccessKeyId%3DKEY2****"},
      {"AccessKeyId%3Did%2525x%26", "AccessKeyId%3Did%2****%26"},
      {"no key here", "no key here"},
  };
  for (const Case& c : cases) EXPECT_EQ(MaskAccessKeyIds(c.in), c.out) << c.in;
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
