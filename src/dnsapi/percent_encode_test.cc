#include "dnsapi/percent_encode.h"

#include <gtest/gtest.h>

#include <string>

namespace kiro::dnsapi {
namespace {

TEST(PercentEncode, EncodesEveryByteButTheUnreservedOnes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"*", "%2A"},
      {"~", "~"},
      {"é", "%C3%A9"},
      {"2016-02-23T12:46:24Z", "2016-02-23T12%3A46%3A24Z"},
      {"a+b/c=d&e%f", "a%2Bb%2Fc%3Dd%26e%25f"},
      {"\n\t", "%0A%09"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
      {"!'()", "%21%27%28%29"},
  };
  for (const Case& c : cases) EXPECT_EQ(PercentEncode(c.in), c.want) << c.in;
}

TEST(FormEncode, SortsByNameBytesAndWritesSpaceAsPlus) {
  EXPECT_EQ(FormEncode({}), "");
  EXPECT_EQ(FormEncode({{"b", "x y"}, {"a", "*~"}, {"SignatureType", ""}}),
            "SignatureType=&a=%2A~&b=x+y");
  // Capital letters sort before small ones.
  EXPECT_EQ(FormEncode({{"Type", "A"}, {"Timestamp", "t"}, {"RecordId", "1"}, {"RR", "web1"}}),
            "RR=web1&RecordId=1&Timestamp=t&Type=A");
  EXPECT_EQ(FormEncode({{"a b", "é"}}), "a+b=%C3%A9");
}

// The query string of the URL and the canonical query string differ only in
// the space: the form encoding followed by the three replacements gives the
// percent encoding, for every byte.
TEST(FormEncode, AgreesWithPercentEncodeAfterTheThreeReplacements) {
  for (int b = 0; b < 256; ++b) {
    const std::string value = std::string("x") + static_cast<char>(b) + "y";
    std::string form = FormEncode({{"k", value}}).substr(2);
    std::string replaced;
    for (size_t i = 0; i < form.size(); ++i) {
      if (form[i] == '+') {
        replaced += "%20";
      } else if (form[i] == '*') {
        replaced += "%2A";
      } else if (form.compare(i, 3, "%7E") == 0) {
        replaced += "~";
        i += 2;
      } else {
        replaced += form[i];
      }
    }
    EXPECT_EQ(replaced, PercentEncode(value)) << "byte " << b;
  }
}

}  // namespace
}  // namespace kiro::dnsapi
