#include "base/key_id_mask.h"

#include <gtest/gtest.h>

#include <string>

namespace kiro {
namespace {

TEST(MaskAccessKeyIds, CutsEveryAccessKeyIdToFourCharacters) {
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

}  // namespace
}  // namespace kiro
