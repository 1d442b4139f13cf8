/*
 * Checks the text forms of an event against exact expected strings, so a change in field order,
 * escaping or punctuation shows up as a failure. Most cases start from one sample event and alter
 * the field under test. The tables print their input on a mismatch, which tells the failing row.
 */
#include "notify/event_text.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kiro::notify {
namespace {

// The error is left unset, so tests that need one fill it in, and the template test sees {error}
// become nothing.
Event Updated() {
  return Event{.name = kEventUpdated,
               .record = "web1.example.com",
               .type = "A",
               .old_value = "203.0.113.7",
               .new_value = "198.51.100.7",
               .unix_seconds = 1797576600,
               .text = "kiro pointed the A record web1.example.com at 198.51.100.7"};
}

TEST(EventText, Rfc3339Utc) {
  EXPECT_EQ(Rfc3339Utc(0), "1970-01-01T00:00:00Z");
  // 1797576600 is 20805 whole days and 24600 seconds, which is 06:50:00. The next case is a leap
  // day in a century year that has one.
  EXPECT_EQ(Rfc3339Utc(1797576600), "2026-12-18T06:50:00Z");
  EXPECT_EQ(Rfc3339Utc(951782400), "2000-02-29T00:00:00Z");
}

TEST(EventText, JsonEscapeKeepsTheBodyValidWhateverTheText) {
  // The NUL case passes its length, 3+1+4+1+3+1 = 13, because the string would otherwise end at
  // the NUL. Its literal is split after \x07 since the "de" that follows would be read as more hex
  // digits.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain 203.0.113.7", "plain 203.0.113.7"},
      {"say \"hi\" \\ there", "say \\\"hi\\\" \\\\ there"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("nul\0bell\x07"
                   "del\x7f",
                   13),
       "nul\\u0000bell\\u0007del\\u007F"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // UTF-8 kept as it is
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},                // not UTF-8: U+FFFD
      {"cut \xC3", "cut \xEF\xBF\xBD"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(JsonEscape(text), escaped) << text;
}

TEST(EventText, EventJsonHasEveryFieldInOrder) {
  Event event = Updated();
  event.error = "a \"quoted\" error";
  EXPECT_EQ(EventJson(event, 0),
            "{\"event\":\"updated\",\"record\":\"web1.example.com\",\"type\":\"A\","
            "\"old\":\"203.0.113.7\",\"new\":\"198.51.100.7\",\"error\":\"a \\\"quoted\\\" "
            "error\",\"time\":\"2026-12-18T06:50:00Z\",\"text\":\"kiro pointed the A record "
            "web1.example.com at 198.51.100.7\"}");
  // Unset fields still appear, as empty strings, and the count is a bare number without quotes.
  EXPECT_EQ(EventJson(Event{.name = kEventInstalled}, 3),
            "{\"event\":\"installed\",\"record\":\"\",\"type\":\"\",\"old\":\"\",\"new\":\"\","
            "\"error\":\"\",\"time\":\"1970-01-01T00:00:00Z\",\"text\":\"\",\"dropped\":3}");
}

TEST(EventText, RenderBodyReplacesOnlyItsPlaceholders) {
  Event event = Updated();
  // The value itself holds placeholders and quotes: the first must come out unexpanded, the second
  // escaped.
  event.text = "was {old}, \"now\" {new}";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"text": "{text}"})", R"({"text": "was {old}, \"now\" {new}"})"},
      {R"({"content": "{event} {record} {type} {old}->{new} at {time}"})",
       R"({"content": "updated web1.example.com A 203.0.113.7->198.51.100.7 at 2026-12-18T06:50:00Z"})"},
      {"{unknown} {error}! {{event}} {", "{unknown} ! {updated} {"},
      {"lost {dropped}", "lost 2"},
      {"", ""},
  };
  for (const auto& [body_template, body] : cases) {
    EXPECT_EQ(RenderBody(body_template, event, 2), body) << body_template;
  }
}

TEST(EventText, HookVariablesCarryTheFieldsAndNoNulByte) {
  Event event = Updated();
  // The length 9 counts the embedded NUL: 3 + 1 + 5.
  event.error = std::string("odd\0error", 9);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"KIRO_EVENT", "updated"},
      {"KIRO_RECORD", "web1.example.com"},
      {"KIRO_TYPE", "A"},
      {"KIRO_OLD", "203.0.113.7"},
      {"KIRO_NEW", "198.51.100.7"},
      {"KIRO_ERROR", "odderror"},
      {"KIRO_TIME", "2026-12-18T06:50:00Z"},
      {"KIRO_TEXT", "kiro pointed the A record web1.example.com at 198.51.100.7"},
  };
  EXPECT_EQ(HookVariables(event, 0), expected);
  // A count of 0 adds no variable; a count of 5 adds one, after the others.
  std::vector<std::pair<std::string, std::string>> with_dropped = expected;
  with_dropped.emplace_back("KIRO_DROPPED", "5");
  EXPECT_EQ(HookVariables(event, 5), with_dropped);
}

}  // namespace
}  // namespace kiro::notify
