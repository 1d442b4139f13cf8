#include "selfupdate/last_modified.h"

#include <array>
#include <cstdio>
#include <limits>
#include <optional>

#include "base/civil_days.h"
#include "base/text.h"

namespace kiro::selfupdate {
namespace {

constexpr std::string_view kLayout = "Mon, 02 Jan 2006 15:04:05 MST";
constexpr std::array<std::string_view, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int64_t kSecondsPerDay = 86400;
// How far from the date the local zone's rules are searched for a named zone
// that is not in effect at the date itself (standard time vs summer time).
constexpr int64_t kHalfYearSeconds = 182 * kSecondsPerDay;

// The text in double quotes; quotes and backslashes escaped, bytes outside
// printable ASCII as \xHH, so an error text stays one printable line.
std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : s) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b >= 0x80) {
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
      continue;
    }
    if (ch == '"' || ch == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  out.push_back('"');
  return out;
}

bool IsDigit(std::string_view s, size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }

// Consumes one or two digits (exactly two when `fixed`).
std::optional<int> TakeNumber(std::string_view& s, bool fixed) {
  if (!IsDigit(s, 0)) return std::nullopt;
  if (!IsDigit(s, 1)) {
    if (fixed) return std::nullopt;
    const int v = s[0] - '0';
    s.remove_prefix(1);
    return v;
  }
  const int v = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return v;
}

// Consumes one of `names`, letter case ignored; gives its index.
template <size_t N>
std::optional<int> TakeName(std::string_view& s, const std::array<std::string_view, N>& names) {
  for (size_t i = 0; i < N; ++i) {
    if (s.size() >= names[i].size() &&
        EqualsIgnoreAsciiCase(s.substr(0, names[i].size()), names[i])) {
      s.remove_prefix(names[i].size());
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

// Consumes the literal `prefix`; a blank in it matches any run of blanks.
bool TakeLiteral(std::string_view& s, std::string_view prefix) {
  const auto skip_blanks = [](std::string_view& t) {
    while (!t.empty() && t[0] == ' ') t.remove_prefix(1);
  };
  while (!prefix.empty()) {
    if (prefix[0] == ' ') {
      if (!s.empty() && s[0] != ' ') return false;
      skip_blanks(prefix);
      skip_blanks(s);
      continue;
    }
    if (s.empty() || s[0] != prefix[0]) return false;
    prefix.remove_prefix(1);
    s.remove_prefix(1);
  }
  return true;
}

// Length of a zone abbreviation at the start of `s`, or 0: "GMT" with an
// optional signed hour offset, "ChST"/"MeST", or three capitals, four ending
// in "T" (or "WITA"), five ending in "T".
size_t ZoneLength(std::string_view s) {
  if (s.size() < 3) return 0;
  if (s.substr(0, 4) == "ChST" || s.substr(0, 4) == "MeST") return 4;
  if (s.substr(0, 3) == "GMT") {
    std::string_view rest = s.substr(3);
    if (rest.empty() || (rest[0] != '+' && rest[0] != '-')) return 3;
    size_t digits = 1;
    int hours = 0;
    while (digits < rest.size() && IsDigit(rest, digits) && hours <= 23) {
      hours = hours * 10 + (rest[digits] - '0');
      ++digits;
    }
    if (digits == 1 || hours > 23) return 3;
    return 3 + digits;
  }
  size_t upper = 0;
  while (upper < 6 && upper < s.size() && IsUpper(s[upper])) ++upper;
  switch (upper) {
    case 3:
      return 3;
    case 4:
      return s[3] == 'T' || s.substr(0, 4) == "WITA" ? 4 : 0;
    case 5:
      return s[4] == 'T' ? 5 : 0;
    default:
      return 0;
  }
}

// The offset of zone `name` at the wall time `wall_as_utc` (the civil time
// read as if it were UTC).
int64_t ZoneOffset(const std::string& name, int64_t wall_as_utc) {
  if (name == "UTC" || name == "GMT") return 0;
  if (name.size() > 3 && name.substr(0, 3) == "GMT") {
    // ZoneLength admitted only a sign and an hour count of at most 23.
    int64_t hours = 0;
    for (const char c : name.substr(4)) hours = hours * 10 + (c - '0');
    return (name[3] == '-' ? -hours : hours) * 3600;
  }
  std::optional<int64_t> named;
  for (const int64_t probe :
       {wall_as_utc, wall_as_utc - kHalfYearSeconds, wall_as_utc + kHalfYearSeconds}) {
    const platform::CivilTime local = platform::LocalTime(probe);
    if (local.zone != name) continue;
    // The zone of that name really in effect at the date wins; otherwise the
    // offset the name has elsewhere in the year.
    if (platform::LocalTime(wall_as_utc - local.utc_offset_seconds).zone == name) {
      return local.utc_offset_seconds;
    }
    if (!named) named = local.utc_offset_seconds;
  }
  return named.value_or(0);
}

}  // namespace

Result<HttpDate> ParseHttpDate(std::string_view text) {
  const std::string head = "parsing time " + Quote(text);
  const auto cannot_parse = [&](std::string_view rest, std::string_view part) {
    return Error::Plain(head + " as " + Quote(kLayout) + ": cannot parse " + Quote(rest) + " as " +
                        Quote(part));
  };
  const auto out_of_range = [&](std::string_view what) {
    return Error::Plain(head + ": " + std::string(what) + " out of range");
  };

  std::string_view s = text;
  if (!TakeName(s, kDayNames)) return cannot_parse(s, "Mon");
  if (!TakeLiteral(s, ", ")) return cannot_parse(s, ", ");
  const std::optional<int> day = TakeNumber(s, true);
  if (!day) return cannot_parse(s, "02");
  if (!TakeLiteral(s, " ")) return cannot_parse(s, " ");
  const std::optional<int> month = TakeName(s, kMonthNames);
  if (!month) return cannot_parse(s, "Jan");
  if (!TakeLiteral(s, " ")) return cannot_parse(s, " ");
  if (s.size() < 4 || !IsDigit(s, 0) || !IsDigit(s, 1) || !IsDigit(s, 2) || !IsDigit(s, 3)) {
    return cannot_parse(s, "2006");
  }
  const int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  s.remove_prefix(4);
  if (!TakeLiteral(s, " ")) return cannot_parse(s, " ");
  const std::optional<int> hour = TakeNumber(s, false);
  if (!hour) return cannot_parse(s, "15");
  if (*hour >= 24) return out_of_range("hour");
  if (!TakeLiteral(s, ":")) return cannot_parse(s, ":");
  const std::optional<int> minute = TakeNumber(s, true);
  if (!minute) return cannot_parse(s, "04");
  if (*minute >= 60) return out_of_range("minute");
  if (!TakeLiteral(s, ":")) return cannot_parse(s, ":");
  const std::optional<int> second = TakeNumber(s, true);
  if (!second) return cannot_parse(s, "05");
  if (*second >= 60) return out_of_range("second");
  if (!TakeLiteral(s, " ")) return cannot_parse(s, " ");
  const size_t zone_length = s.substr(0, 3) == "UTC" ? 3 : ZoneLength(s);
  if (zone_length == 0) return cannot_parse(s, "MST");
  const std::string zone(s.substr(0, zone_length));
  s.remove_prefix(zone_length);
  if (!s.empty()) return Error::Plain(head + ": extra text: " + Quote(s));
  if (*day < 1 || *day > DaysInMonth(*month + 1, year)) return out_of_range("day");

  HttpDate date;
  date.civil.year = year;
  date.civil.month = *month + 1;
  date.civil.day = *day;
  date.civil.hour = *hour;
  date.civil.minute = *minute;
  date.civil.second = *second;
  date.civil.zone = zone;
  const int64_t wall_as_utc = DaysFromCivil(year, *month + 1, *day) * kSecondsPerDay +
                              int64_t{*hour} * 3600 + int64_t{*minute} * 60 + *second;
  date.civil.utc_offset_seconds = ZoneOffset(zone, wall_as_utc);
  date.unix_seconds = wall_as_utc - date.civil.utc_offset_seconds;
  return date;
}

std::string FormatMinute(const platform::CivilTime& t) {
  char buf[48];
  (void)std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", t.year, t.month, t.day, t.hour,
                      t.minute);
  return buf;
}

bool ServerCopyIsNewer(int64_t last_modified_seconds, int64_t mtime_nanos) {
  // The header has whole seconds, so "more than 60 s newer" holds exactly
  // when the server's second lies more than 60 s past the whole second the
  // modification time falls in. Working in seconds keeps far dates from
  // overflowing a nanosecond count.
  int64_t mtime_seconds = mtime_nanos / platform::kNanosPerSecond;
  if (mtime_nanos % platform::kNanosPerSecond < 0) --mtime_seconds;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  if (last_modified_seconds > 0 && mtime_seconds < last_modified_seconds - kMax) return true;
  if (last_modified_seconds < 0 && mtime_seconds > last_modified_seconds + kMax) return false;
  return last_modified_seconds - mtime_seconds > 60;
}

}  // namespace kiro::selfupdate
