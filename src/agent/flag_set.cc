#include "agent/flag_set.h"

#include <algorithm>

#include "base/text.h"

namespace kiro {

void FlagSet::String(std::string name, std::string* target, std::string default_value,
                     std::string usage, bool* given) {
  *target = default_value;
  if (given != nullptr) *given = false;
  flags_.push_back(
      {std::move(name), Kind::kString, std::move(usage), std::move(default_value), target, given});
}

void FlagSet::Bool(std::string name, bool* target, bool default_value, std::string usage) {
  *target = default_value;
  flags_.push_back({std::move(name), Kind::kBool, std::move(usage),
                    default_value ? "true" : "false", target, nullptr});
}

void FlagSet::Int32(std::string name, int32_t* target, int32_t default_value, std::string usage) {
  *target = default_value;
  flags_.push_back({std::move(name), Kind::kInt32, std::move(usage), std::to_string(default_value),
                    target, nullptr});
}

const FlagSet::Flag* FlagSet::Find(const std::string& name) const {
  for (const Flag& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

FlagSet::ParseResult FlagSet::Parse(const std::vector<std::string>& args) {
  ParseResult result;
  const auto fail = [&](const std::string& message) {
    result.outcome = Outcome::kError;
    result.message = message + "\n" + Usage();
    return result;
  };

  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the flags
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + s);
    ++i;

    bool has_value = false;
    std::string value;
    if (const size_t eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }

    const Flag* flag = Find(name);
    if (flag == nullptr) {
      if (name == "help" || name == "h") {
        result.outcome = Outcome::kHelp;
        result.message = Usage();
        return result;
      }
      return fail("flag provided but not defined: -" + name);
    }

    if (flag->kind == Kind::kBool) {
      bool b = true;
      if (has_value && !ParseBool(value, &b)) {
        return fail("invalid boolean value " + QuoteText(value) + " for -" + name +
                    ": parse error");
      }
      *static_cast<bool*>(flag->target) = b;
      continue;
    }

    if (!has_value && i < args.size()) {
      value = args[i++];
      has_value = true;
    }
    if (!has_value) return fail("flag needs an argument: -" + name);

    if (flag->kind == Kind::kString) {
      *static_cast<std::string*>(flag->target) = value;
      if (flag->given != nullptr) *flag->given = true;
    } else {
      int32_t n = 0;
      bool range_error = false;
      if (!ParseInt32(value, &n, &range_error)) {
        return fail("invalid value " + QuoteText(value) + " for flag -" + name + ": " +
                    (range_error ? "value out of range" : "parse error"));
      }
      *static_cast<int32_t*>(flag->target) = n;
    }
  }
  result.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return result;
}

std::string FlagSet::Usage() const {
  std::vector<const Flag*> sorted;
  for (const Flag& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(),
            [](const Flag* a, const Flag* b) { return a->name < b->name; });

  std::string out = "Usage of " + program_ + ":\n";
  for (const Flag* f : sorted) {
    std::string line = "  -" + f->name;
    if (f->kind == Kind::kString) line += " string";
    if (f->kind == Kind::kInt32) line += " int";
    // A one-letter boolean flag keeps its usage on the same line.
    line += line.size() <= 4 ? "\t" : "\n    \t";
    std::string usage = f->usage;
    for (size_t at = usage.find('\n'); at != std::string::npos; at = usage.find('\n', at + 6)) {
      usage.replace(at, 1, "\n    \t");
    }
    line += usage;
    const bool zero = (f->kind == Kind::kString && f->default_text.empty()) ||
                      (f->kind == Kind::kBool && f->default_text == "false") ||
                      (f->kind == Kind::kInt32 && f->default_text == "0");
    if (!zero) {
      line += " (default " +
              (f->kind == Kind::kString ? QuoteText(f->default_text) : f->default_text) + ")";
    }
    out += line + "\n";
  }
  return out;
}

namespace {

// Appends `prefix` and `value` in `digits` lower-case hexadecimal digits.
void AppendEscape(std::string& out, const char* prefix, char32_t value, int digits) {
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
    out.push_back("0123456789abcdef"[(value >> shift) & 0xF]);
  }
}

}  // namespace

std::string QuoteText(const std::string& text) {
  std::string out = "\"";
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = 0;
    const size_t n = DecodeUtf8(text, pos, &c);
    if (n == 0) {
      AppendEscape(out, "\\x", static_cast<unsigned char>(text[pos]), 2);
      ++pos;
      continue;
    }
    pos += n;
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    const bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0);
    const bool odd_space = c != ' ' && IsUnicodeSpace(c);
    const bool invisible = c == 0xAD || (c >= 0x200B && c <= 0x200F) || c == 0xFEFF ||
                           (c >= 0xE000 && c <= 0xF8FF) || (c & 0xFFFE) == 0xFFFE;
    if (c < 0x80 && !control) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x80) {
      AppendEscape(out, "\\x", c, 2);
    } else if (control || odd_space || invisible) {
      if (c < 0x10000) {
        AppendEscape(out, "\\u", c, 4);
      } else {
        AppendEscape(out, "\\U", c, 8);
      }
    } else {
      AppendUtf8(c, &out);
    }
  }
  return out + "\"";
}

namespace {

// Underscores must separate digits (or follow a base prefix), as in Go
// integer literals.
bool UnderscoresOk(const std::string& s) {
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' other
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) i = 1;
  bool hex = false;
  if (s.size() - i >= 2 && s[i] == '0') {
    const char p = static_cast<char>(s[i + 1] | 0x20);
    if (p == 'b' || p == 'o' || p == 'x') {
      hex = p == 'x';
      i += 2;
      saw = '0';
    }
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    const char lower = static_cast<char>(c | 0x20);
    if ((c >= '0' && c <= '9') || (hex && lower >= 'a' && lower <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace

bool ParseInt32(const std::string& text, int32_t* out, bool* range_error) {
  *range_error = false;
  std::string s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.erase(0, 1);
  }
  if (s.empty()) return false;

  unsigned base = 10;
  if (s[0] == '0') {
    const char p = s.size() >= 3 ? static_cast<char>(s[1] | 0x20) : '\0';
    base = p == 'x' ? 16 : p == 'b' ? 2 : 8;
    s.erase(0, p == 'x' || p == 'o' || p == 'b' ? 2 : 1);
  }

  const uint64_t max_unsigned = 0xFFFFFFFFULL;
  uint64_t n = 0;
  bool underscores = false;
  for (const char c : s) {
    unsigned d = 0;
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
      d = static_cast<unsigned>((c | 0x20) - 'a' + 10);
    } else {
      return false;
    }
    if (d >= base) return false;
    n = n * base + d;
    if (n > max_unsigned) {
      *range_error = true;
      return false;
    }
  }
  if (underscores && !UnderscoresOk(text)) return false;

  const uint64_t limit = negative ? 0x80000000ULL : 0x7FFFFFFFULL;
  if (n > limit) {
    *range_error = true;
    return false;
  }
  *out = negative ? static_cast<int32_t>(-static_cast<int64_t>(n)) : static_cast<int32_t>(n);
  return true;
}

bool ParseBool(const std::string& text, bool* out) {
  static const char* const kTrue[] = {"1", "t", "T", "true", "TRUE", "True"};
  static const char* const kFalse[] = {"0", "f", "F", "false", "FALSE", "False"};
  for (const char* t : kTrue) {
    if (text == t) return *out = true, true;
  }
  for (const char* f : kFalse) {
    if (text == f) return *out = false, true;
  }
  return false;
}

}  // namespace kiro
