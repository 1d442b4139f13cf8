#include "dnsapi/lenient_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kiro::dnsapi {
namespace {

struct Inner : JsonRecord {
  std::string Name;
  int N = 0;

  std::string_view JsonName() const override { return "Inner"; }
  void VisitFields(FieldVisitor& v) override {
    v.Field("Name", &Name);
    v.Field("N", &N);
  }
};

struct Sample : JsonRecord {
  std::string Text;
  bool Flag = false;
  int Int = 0;
  uint8_t Small = 0;
  int64_t Big = 0;
  int32_t Sized = 0;
  Inner Child;
  std::vector<Inner> Items;

  std::string_view JsonName() const override { return "Sample"; }
  void VisitFields(FieldVisitor& v) override {
    v.Field("Text", &Text);
    v.Field("Flag", &Flag);
    v.Field("Int", &Int);
    v.Field("Small", &Small);
    v.Field("Big", &Big);
    v.Field("Sized", JsonIntRef{IntKind::kInt32, &Sized});
    v.Field("Child", &Child);
    v.Field("Items", &Items);
  }
};

TEST(LenientJson, FillsNestedRecordsAndLists) {
  Sample s;
  const Error e = DecodeLenientJson(
      R"({"Text":"t","Flag":true,"Int":-3,"Small":"200","Big":"9007199254740993",)"
      R"("Sized":7.9,"Child":{"Name":"c","N":1},"Items":[{"Name":"a"},null,{"N":"2"}]})",
      s);
  ASSERT_TRUE(e.ok()) << e.Text();
  EXPECT_EQ(s.Text, "t");
  EXPECT_TRUE(s.Flag);
  EXPECT_EQ(s.Int, -3);
  EXPECT_EQ(s.Small, 200);
  EXPECT_EQ(s.Big, 9007199254740993);  // beyond a double's exact integers
  EXPECT_EQ(s.Sized, 7);
  EXPECT_EQ(s.Child.Name, "c");
  EXPECT_EQ(s.Child.N, 1);
  ASSERT_EQ(s.Items.size(), 3u);
  EXPECT_EQ(s.Items[0].Name, "a");
  EXPECT_EQ(s.Items[1].Name, "");  // a null element is an empty record
  EXPECT_EQ(s.Items[2].N, 2);
}

TEST(LenientJson, NumbersKeepTheirTextAndStringsTheirContent) {
  struct Case {
    const char* body;
    std::string text;
  };
  const Case cases[] = {
      {R"({"Text":600})", "600"},
      {R"({"Text":1.5e3})", "1.5e3"},
      {R"({"Text":-1.50E+03})", "-1.50E+03"},
      {R"({"Text":12345678901234567890123})", "12345678901234567890123"},
      {R"({"Text":"a\u00e9\"b\\\/"})", "a\xc3\xa9\"b\\/"},
      {R"({"Text":"x\u0000y"})", std::string("x\0y", 3)},
      {R"({"Text":"\ud83d\ude00"})", "\xf0\x9f\x98\x80"},
  };
  for (const Case& c : cases) {
    Sample s;
    const Error e = DecodeLenientJson(c.body, s);
    ASSERT_TRUE(e.ok()) << c.body << ": " << e.Text();
    EXPECT_EQ(s.Text, c.text) << c.body;
  }
}

TEST(LenientJson, KeysMatchWithLetterCaseAndUnknownKeysAreSkipped) {
  Sample s;
  const Error e = DecodeLenientJson(
      R"({"text":"lower","TEXT":"upper","Unknown":{"Text":"deep","Items":[1,[2,{"x":null}]]},)"
      R"("Other":[{"Text":"in a list"}],"Int":5,"Extra":"x"})",
      s);
  ASSERT_TRUE(e.ok()) << e.Text();
  EXPECT_EQ(s.Text, "");
  EXPECT_EQ(s.Int, 5);
  EXPECT_TRUE(s.Items.empty());
}

TEST(LenientJson, NullAndRepeatedKeysReplaceWhatWasThere) {
  Sample s;
  s.Text = "old";
  s.Flag = true;
  s.Int = 9;
  s.Child.Name = "old";
  s.Child.N = 4;
  s.Items.resize(2);
  ASSERT_TRUE(
      DecodeLenientJson(R"({"Text":null,"Flag":null,"Int":null,"Child":null,"Items":null})", s)
          .ok());
  EXPECT_EQ(s.Text, "");
  EXPECT_FALSE(s.Flag);
  EXPECT_EQ(s.Int, 0);
  EXPECT_EQ(s.Child.Name, "");
  EXPECT_EQ(s.Child.N, 0);
  EXPECT_TRUE(s.Items.empty());

  ASSERT_TRUE(
      DecodeLenientJson(R"({"Items":[{},{}],"Items":[{"N":3}],"Text":"a","Text":"b"})", s).ok());
  ASSERT_EQ(s.Items.size(), 1u);
  EXPECT_EQ(s.Items[0].N, 3);
  EXPECT_EQ(s.Text, "b");
}

TEST(LenientJson, EmptyObjectAndNullRootLeaveTheRecordEmpty) {
  for (const char* body : {"{}", " { } \r\n", "null"}) {
    Sample s;
    const Error e = DecodeLenientJson(body, s);
    EXPECT_TRUE(e.ok()) << body << ": " << e.Text();
    EXPECT_EQ(s.Text, "");
    EXPECT_TRUE(s.Items.empty());
  }
}

// The whole failure text: the path of enclosing fields and elements, the
// operation and reason, the position within the first window, and the two
// windows of up to 10 and 50 bytes either side of the failure.
TEST(LenientJson, FailureTexts) {
  struct Case {
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {R"({"Flag":"yes"})",
       R"(Sample.Flag: bool decoder: unsupported bool value: yes, error found in #10 byte of )"
       R"(...|lag":"yes"}|..., bigger context ...|{"Flag":"yes"}|...)"},
      {R"({"Int":3000000000.5})",
       R"(Sample.Int: fuzzy decode int: exceed range, error found in #10 byte of )"
       R"(...|00000000.5}|..., bigger context ...|{"Int":3000000000.5}|...)"},
      {R"({"Text":[1]})",
       R"(Sample.Text: text decoder: not number or string or bool, error found in #9 byte of )"
       R"(...|{"Text":[1]}|..., bigger context ...|{"Text":[1]}|...)"},
      {R"({"Items":[{"N":1},{"N":[]}]})",
       R"(Sample.Items: [1]: Inner.N: integer decoder: not number or string, error found in #10 )"
       R"(byte of ...|:1},{"N":[]}]}|..., bigger context ...|{"Items":[{"N":1},{"N":[]}]}|...)"},
      {R"({"Items":[5]})",
       R"(Sample.Items: [0]: record decoder: not object or null, error found in #10 byte of )"
       R"(...|"Items":[5]}|..., bigger context ...|{"Items":[5]}|...)"},
      {R"({"Child":"x"})",
       R"(Sample.Child: record decoder: not object or null, error found in #10 byte of )"
       R"(...|Child":"x"}|..., bigger context ...|{"Child":"x"}|...)"},
      {R"({"Items":{}})",
       R"(Sample.Items: list decoder: not array or null, error found in #10 byte of )"
       R"(...|{"Items":{}}|..., bigger context ...|{"Items":{}}|...)"},
      {"[1]",
       "Sample: record decoder: not object or null, error found in #1 byte of ...|[1]|..., "
       "bigger context ...|[1]|..."},
      {R"({"Small":-1})",
       R"(Sample.Small: read uint8: expect a digit, but found -, error found in #10 byte of )"
       R"(...|"Small":-1}|..., bigger context ...|{"Small":-1}|...)"},
      {R"({"Sized":"21474836470"})",
       R"(Sample.Sized: read int32: overflow, error found in #10 byte of ...|474836470"}|..., )"
       R"(bigger context ...|{"Sized":"21474836470"}|...)"},
      // Malformed JSON: the reader's own reason, where it stopped.
      {R"({"Text":"a" "Int":1})",
       R"(Sample: read json: Missing a comma or '}' after an object member., error found in #10 )"
       R"(byte of ...|Text":"a" "Int":1}|..., bigger context ...|{"Text":"a" "Int":1}|...)"},
      {R"({"Child":{"Name":tru}})",
       R"(Sample.Child: Inner.Name: read json: Invalid value., error found in #10 byte of )"
       R"(...|"Name":tru}}|..., bigger context ...|{"Child":{"Name":tru}}|...)"},
      {"{} x",
       "Sample: read json: The document root must not be followed by other values., error found "
       "in #3 byte of ...|{} x|..., bigger context ...|{} x|..."},
      // The body's bytes in the windows are made fit for the log.
      {std::string("{}\0{}", 4),
       "Sample: read json: The document root must not be followed by other values., error found "
       "in #2 byte of ...|{}\\x00{|..., bigger context ...|{}\\x00{|..."},
      {"",
       "Sample: read json: The document is empty., error found in #0 byte of ...||..., bigger "
       "context ...||..."},
  };
  for (const Case& c : cases) {
    Sample s;
    const Error e = DecodeLenientJson(c.body, s);
    EXPECT_EQ(e.Text(), c.want) << c.body;
  }
}

TEST(LenientJson, FailureWindowsAreCutFromALongBody) {
  const std::string a(60, 'a');
  const std::string b(60, 'b');
  const std::string body = R"({"Text":")" + a + R"(","Flag":"no","Items":")" + b + R"("})";
  Sample s;
  const Error e = DecodeLenientJson(body, s);
  const size_t pos = body.find(R"("no")") + 4;
  EXPECT_EQ(e.Text(),
            "Sample.Flag: bool decoder: unsupported bool value: no, error found in #10 "
            "byte of ...|" +
                body.substr(pos - 10, 20) + "|..., bigger context ...|" +
                body.substr(pos - 50, 100) + "|...");
  EXPECT_EQ(s.Text, a) << "fields before the failure stay set";
}

TEST(LenientJson, StopsAtTheFirstFailure) {
  Sample s;
  const Error e = DecodeLenientJson(R"({"Text":"x","Int":{},"Flag":true,"Small":"bad"})", s);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.Text().substr(0, 44), "Sample.Int: integer decoder: not number or s");
  EXPECT_EQ(s.Text, "x");
  EXPECT_FALSE(s.Flag);
}

TEST(LenientJson, DeepNestingDoesNotExhaustTheStack) {
  const size_t depth = 200000;
  Sample s;
  const std::string skipped =
      R"({"Unknown":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"Int":1})";
  const Error e = DecodeLenientJson(skipped, s);
  EXPECT_TRUE(e.ok()) << e.Text().substr(0, 200);
  EXPECT_EQ(s.Int, 1);

  const std::string unclosed = R"({"Unknown":)" + std::string(depth, '[');
  EXPECT_FALSE(DecodeLenientJson(unclosed, s).ok());
}

}  // namespace
}  // namespace kiro::dnsapi
