/*
 * Turns one event into text for its receivers: a JSON object, a filled-in template or a list of
 * environment variables. All three start from the same ordered list of names and values, so a
 * field added there reaches each form. The two body forms pass values through the JSON escaping,
 * while the variables only lose their NUL bytes. No state is kept between calls.
 */
#include "notify/event_text.h"

#include <array>
#include <cstdio>

#include "base/text.h"
#include "platform/clock.h"

namespace kiro::notify {
namespace {

// The fields in their fixed order: the name each form gives them, and the
// value.
struct Field {
  const char* name;
  std::string value;
};

// Built afresh on each call and returned by value, so a caller may keep it or move strings out of
// it. The names serve as JSON keys, as placeholders and, in upper case, as variable suffixes:
// renaming one changes all three.
std::array<Field, 8> Fields(const Event& event) {
  return {{{"event", event.name},
           {"record", event.record},
           {"type", event.type},
           {"old", event.old_value},
           {"new", event.new_value},
           {"error", event.error},
           {"time", Rfc3339Utc(event.unix_seconds)},
           {"text", event.text}}};
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace

std::string Rfc3339Utc(int64_t unix_seconds) {
  const platform::CivilTime t = platform::UtcTime(unix_seconds);
  std::array<char, 32> text{};
  (void)std::snprintf(text.data(), text.size(), "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month,
                      t.day, t.hour, t.minute, t.second);
  return text.data();
}

std::string JsonEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = 0;
    const size_t length = DecodeUtf8(text, pos, &c);
    if (length == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
      // Skips a single byte, so decoding resumes at the very next one: "bad \xFF byte" loses only
      // the \xFF.
      ++pos;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          std::array<char, 8> escape{};
          (void)std::snprintf(escape.data(), escape.size(), "\\u%04X", static_cast<unsigned>(c));
          out += escape.data();
        } else {
          out.append(text.substr(pos, length));
        }
    }
    pos += length;
  }
  return out;
}

std::string EventJson(const Event& event, uint64_t dropped) {
  std::string body = "{";
  for (const Field& field : Fields(event)) {
    // Size 1 means that only the opening brace is there, so the first field gets no comma.
    if (body.size() > 1) body += ',';
    body += '"';
    body += field.name;
    body += "\":\"";
    body += JsonEscape(field.value);
    body += '"';
  }
  if (dropped > 0) body += ",\"dropped\":" + std::to_string(dropped);
  body += '}';
  return body;
}

std::string RenderBody(std::string_view body_template, const Event& event, uint64_t dropped) {
  const std::array<Field, 8> fields = Fields(event);
  std::string body;
  size_t pos = 0;
  while (pos < body_template.size()) {
    const size_t open = body_template.find('{', pos);
    if (open == std::string_view::npos) break;
    body.append(body_template.substr(pos, open - pos));
    const size_t close = body_template.find('}', open + 1);
    // Without a closing brace the name is empty, which matches no field, so the open brace is kept
    // as text.
    const std::string_view name = close == std::string_view::npos
                                      ? std::string_view()
                                      : body_template.substr(open + 1, close - open - 1);
    const Field* match = nullptr;
    for (const Field& field : fields) {
      if (name == field.name) match = &field;
    }
    if (match != nullptr) {
      body += JsonEscape(match->value);
    } else if (name == "dropped") {
      body += std::to_string(dropped);
    } else {
      body += '{';
      // Steps past this one brace only, so that an inner placeholder is still found: in {{event}}
      // the first name read is "{event", the second "event".
      pos = open + 1;
      continue;
    }
    pos = close + 1;
  }
  if (pos < body_template.size()) body.append(body_template.substr(pos));
  return body;
}

std::vector<std::pair<std::string, std::string>> HookVariables(const Event& event,
                                                               uint64_t dropped) {
  std::vector<std::pair<std::string, std::string>> variables;
  for (Field& field : Fields(event)) {
    // The list is this call's own temporary, so its strings can be moved out.
    std::string value = std::move(field.value);
    std::erase(value, '\0');
    variables.emplace_back("KIRO_" + Upper(field.name), std::move(value));
  }
  if (dropped > 0) variables.emplace_back("KIRO_DROPPED", std::to_string(dropped));
  return variables;
}

}  // namespace kiro::notify
