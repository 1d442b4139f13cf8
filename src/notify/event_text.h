// The forms an event takes on its way out: the webhook's JSON body (built
// in, or the operator's template) and the hook's environment variables.
// Pure functions of the event; nothing here fails.
#ifndef KIRO_NOTIFY_EVENT_TEXT_H_
#define KIRO_NOTIFY_EVENT_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/event.h"

namespace kiro::notify {

// The instant in RFC 3339 form, UTC: "2026-12-18T06:30:00Z".
std::string Rfc3339Utc(int64_t unix_seconds);

// `text` as the inside of a JSON string: the quote, the backslash and every
// control character escaped (\", \\, \n, \r, \t, \uXXXX), and each byte that
// is not part of valid UTF-8 replaced by U+FFFD, so that whatever a service
// or an echo said, the body stays valid JSON.
std::string JsonEscape(std::string_view text);

// The built-in body, one JSON object of strings:
//   {"event":"updated","record":"web1.example.com","type":"A",
//    "old":"203.0.113.7","new":"198.51.100.7","error":"",
//    "time":"2026-12-18T06:30:00Z","text":"..."}
// and, when events were dropped before this one, "dropped":<n> at its end.
std::string EventJson(const Event& event, uint64_t dropped);

// The operator's template with {event}, {record}, {type}, {old}, {new},
// {error}, {time} and {text} replaced by the values escaped for a JSON
// string, and {dropped} by the number of events dropped before this one.
// Anything else, other braces included, stays as written; a replaced value
// is never read for placeholders again.
std::string RenderBody(std::string_view body_template, const Event& event, uint64_t dropped);

// The hook's variables, in this order: KIRO_EVENT, KIRO_RECORD, KIRO_TYPE,
// KIRO_OLD, KIRO_NEW, KIRO_ERROR, KIRO_TIME, KIRO_TEXT, and KIRO_DROPPED
// when events were dropped before this one. An environment cannot carry a
// NUL byte: each is left out of the value.
std::vector<std::pair<std::string, std::string>> HookVariables(const Event& event,
                                                               uint64_t dropped);

}  // namespace kiro::notify

#endif  // KIRO_NOTIFY_EVENT_TEXT_H_
