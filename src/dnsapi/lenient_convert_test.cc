#include "dnsapi/lenient_convert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace kiro::dnsapi {
namespace {

JsonValue Num(std::string_view text) { return {JsonKind::kNumber, text}; }
JsonValue Str(std::string_view text) { return {JsonKind::kString, text}; }
const JsonValue kNull{JsonKind::kNull, {}};
const JsonValue kTrue{JsonKind::kTrue, {}};
const JsonValue kFalse{JsonKind::kFalse, {}};
const JsonValue kArray{JsonKind::kArray, {}};
const JsonValue kObject{JsonKind::kObject, {}};

std::string Describe(const std::optional<ConvertFailure>& f) {
  return f ? f->operation + ": " + f->reason : "ok";
}

TEST(LenientConvert, TextFromEveryKind) {
  struct Case {
    JsonValue value;
    std::string want;  // the field, or the failure text
  };
  const Case cases[] = {
      {Str("web1"), "web1"},
      {Str(""), ""},
      {Num("600"), "600"},
      {Num("1.5e3"), "1.5e3"},
      {Num("-0.000"), "-0.000"},
      {kTrue, "true"},
      {kFalse, "false"},
      {kNull, ""},
      {kArray, "text decoder: not number or string or bool"},
      {kObject, "text decoder: not number or string or bool"},
  };
  for (const Case& c : cases) {
    std::string field = "before";
    const auto failure = ConvertText(c.value, field);
    EXPECT_EQ(failure ? Describe(failure) : field, c.want) << c.value.text;
    if (failure) {
      EXPECT_EQ(field, "before") << "a failure leaves the field as it was";
    }
  }
}

TEST(LenientConvert, BoolFromEveryKind) {
  struct Case {
    JsonValue value;
    std::string want;  // "true", "false" or the failure text
  };
  const Case cases[] = {
      {kTrue, "true"},
      {kFalse, "false"},
      {kNull, "false"},
      {Str("true"), "true"},
      {Str("TRUE"), "true"},
      {Str("False"), "false"},
      {Str(""), "false"},
      {Str("yes"), "bool decoder: unsupported bool value: yes"},
      {Str("YES"), "bool decoder: unsupported bool value: yes"},
      {Str("1"), "bool decoder: unsupported bool value: 1"},
      {Str(" true"), "bool decoder: unsupported bool value:  true"},
      {Num("1"), "true"},
      {Num("-7"), "true"},
      {Num("0"), "false"},
      {Num("-0"), "false"},
      {Num("9223372036854775807"), "true"},
      {Num("9223372036854775808"), "bool decoder: get value from json.number failed"},
      {Num("1.0"), "bool decoder: get value from json.number failed"},
      {Num("1e2"), "bool decoder: get value from json.number failed"},
      {kArray, "bool decoder: not number or string or nil"},
      {kObject, "bool decoder: not number or string or nil"},
  };
  for (const Case& c : cases) {
    bool field = false;
    const auto failure = ConvertBool(c.value, field);
    EXPECT_EQ(failure ? Describe(failure) : (field ? "true" : "false"), c.want) << c.value.text;
  }
}

TEST(LenientConvert, BoolLowerCasesBeyondAscii) {
  bool field = true;
  const auto failure = ConvertBool(Str("ÄJA"), field);
  EXPECT_EQ(Describe(failure), "bool decoder: unsupported bool value: äja");
  EXPECT_TRUE(field);
}

// Plain int fields, the kind of every integer in the DNS records.
TEST(LenientConvert, IntFromEveryKind) {
  struct Case {
    JsonValue value;
    std::string want;  // the value in decimal, or the failure text
  };
  const Case cases[] = {
      {Num("5"), "5"},
      {Str("5"), "5"},
      {Num("-5"), "-5"},
      {Num("5.7"), "5"},
      {Num("12.9"), "12"},
      {Num("-0.5"), "0"},
      {Num("-12.9"), "-12"},
      {Num("1.5e3"), "1500"},
      {Num("1e5"), "1"},  // no point: read as an integer, which stops at "e"
      {Num("0"), "0"},
      {Str(""), "0"},
      {kNull, "0"},
      {kTrue, "1"},
      {kFalse, "0"},
      {Str("12abc"), "12"},
      {Str("  42"), "42"},
      {Str("\t\r\n7"), "7"},
      {Str("007"), "7"},
      {Str("-0"), "0"},
      {Str(" 3.99 "), "3"},
      {Str("2.5xyz"), "2"},
      {Str(".5"), "0"},
      {Str("-.5"), "0"},
      {Str("5."), "5"},
      {Str("1.5e"), "1"},      // the exponent without digits is not part of the number
      {Str("0.1e-400"), "0"},  // below the float range: zero
      {Num("2147483647"), "2147483647"},
      {Num("-2147483648"), "-2147483648"},
      {Num("2147483647.9"), "fuzzy decode int: exceed range"},
      {Num("2147483648"), "read int: overflow"},
      {Num("-2147483649"), "read int: overflow"},
      {Num("99999999999999999999999"), "read int: overflow"},
      {Num("3000000000.5"), "fuzzy decode int: exceed range"},
      {Num("-2147483648.5"), "fuzzy decode int: exceed range"},
      {Num("-2147483648.0"), "-2147483648"},
      {Str("1.0e400"), "fuzzy decode int: exceed range"},  // beyond the float range
      {Str("abc"), "read int: expect a digit, but found a"},
      {Str("+5"), "read int: expect a digit, but found +"},
      {Str("-"), "read int: expect a digit, but found end of text"},
      {Str("   "), "read int: expect a digit, but found end of text"},
      {Str("a.b"), "read float64: expect a digit, but found a"},
      {Str("."), "read float64: expect a digit, but found end of text"},
      {kArray, "integer decoder: not number or string"},
      {kObject, "integer decoder: not number or string"},
  };
  for (const Case& c : cases) {
    int field = -99;
    const auto failure = ConvertInteger(c.value, JsonIntRef{IntKind::kInt, &field});
    EXPECT_EQ(failure ? Describe(failure) : std::to_string(field), c.want) << c.value.text;
    if (failure) {
      EXPECT_EQ(field, -99) << "a failure leaves the field as it was";
    }
  }
}

// Every kind: its name in failure texts, the bounds of the range tested on
// the fractional path, and the integer path's limits.
TEST(LenientConvert, IntegerKindsAndRanges) {
  struct Case {
    IntKind kind;
    std::string_view text;
    std::string want;
  };
  const Case cases[] = {
      {IntKind::kInt8, "127.5", "fuzzy decode int8: exceed range"},
      {IntKind::kInt8, "127.0", "127"},
      {IntKind::kInt8, "-128.0", "-128"},
      {IntKind::kInt8, "-128.5", "fuzzy decode int8: exceed range"},
      {IntKind::kInt8, "128", "read int8: overflow"},
      {IntKind::kInt8, "-128", "-128"},
      {IntKind::kUint8, "255.9", "fuzzy decode uint8: exceed range"},
      {IntKind::kUint8, "255.0", "255"},
      {IntKind::kUint8, "-0.5", "fuzzy decode uint8: exceed range"},
      {IntKind::kUint8, "256", "read uint8: overflow"},
      {IntKind::kUint8, "-1", "read uint8: expect a digit, but found -"},
      {IntKind::kInt16, "-32768.0", "-32768"},
      {IntKind::kInt16, "32767.5", "fuzzy decode int16: exceed range"},
      {IntKind::kInt16, "-32769", "read int16: overflow"},
      {IntKind::kUint16, "65535.0", "65535"},
      {IntKind::kUint16, "65536.0", "fuzzy decode uint16: exceed range"},
      {IntKind::kInt32, "2147483648.0", "fuzzy decode int32: exceed range"},
      {IntKind::kInt32, "-2147483648", "-2147483648"},
      {IntKind::kUint32, "4294967295.0", "4294967295"},
      {IntKind::kUint32, "4294967296.0", "fuzzy decode uint32: exceed range"},
      {IntKind::kUint32, "4294967296", "read uint32: overflow"},
      {IntKind::kInt, "-2147483649.0", "fuzzy decode int: exceed range"},
      {IntKind::kUint, "4294967296.0", "fuzzy decode uint: exceed range"},
      {IntKind::kUint, "4294967295", "4294967295"},
      {IntKind::kInt64, "9223372036854775807", "9223372036854775807"},
      {IntKind::kInt64, "-9223372036854775808", "-9223372036854775808"},
      {IntKind::kInt64, "9223372036854775808", "read int64: overflow"},
      {IntKind::kInt64, "-9223372036854775809", "read int64: overflow"},
      {IntKind::kInt64, "-9223372036854775808.0", "-9223372036854775808"},
      {IntKind::kInt64, "9223372036854774784.0", "9223372036854774784"},
      // 2^63 itself has no int64 value: out of range, not an undefined conversion.
      {IntKind::kInt64, "9223372036854775808.0", "fuzzy decode int64: exceed range"},
      {IntKind::kInt64, "1.0e19", "fuzzy decode int64: exceed range"},
      {IntKind::kUint64, "18446744073709551615", "18446744073709551615"},
      {IntKind::kUint64, "18446744073709551616", "read uint64: overflow"},
      {IntKind::kUint64, "18446744073709549568.0", "18446744073709549568"},
      {IntKind::kUint64, "18446744073709551616.0", "fuzzy decode uint64: exceed range"},
      {IntKind::kUint64, "-1.5", "fuzzy decode uint64: exceed range"},
  };
  for (const Case& c : cases) {
    int8_t i8 = 0;
    uint8_t u8 = 0;
    int16_t i16 = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    JsonIntRef ref{c.kind, &i32};
    std::string got;
    switch (c.kind) {
      case IntKind::kInt8:
        ref.target = &i8;
        break;
      case IntKind::kUint8:
        ref.target = &u8;
        break;
      case IntKind::kInt16:
        ref.target = &i16;
        break;
      case IntKind::kUint16:
        ref.target = &u16;
        break;
      case IntKind::kInt32:
      case IntKind::kInt:
        break;
      case IntKind::kUint32:
      case IntKind::kUint:
        ref.target = &u32;
        break;
      case IntKind::kInt64:
        ref.target = &i64;
        break;
      case IntKind::kUint64:
        ref.target = &u64;
        break;
    }
    const auto failure = ConvertInteger(Num(c.text), ref);
    if (failure) {
      got = Describe(failure);
    } else {
      got = std::visit([](auto* p) { return std::to_string(+*p); }, ref.target);
    }
    EXPECT_EQ(got, c.want) << IntKindName(c.kind) << " " << c.text;
  }
}

}  // namespace
}  // namespace kiro::dnsapi
