#include "dnsapi/lenient_convert.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/text.h"
#include "dnsapi/json_input.h"

namespace kiro::dnsapi {
namespace {

std::optional<ConvertFailure> Fail(std::string_view operation, std::string reason) {
  return ConvertFailure{std::string(operation), std::move(reason)};
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// What a failed read found instead of what it expected.
std::string Found(std::string_view text, size_t pos) {
  return pos < text.size() ? std::string(1, text[pos]) : std::string("end of text");
}

// The limits of a kind: the largest magnitude of a negative value (zero for
// the unsigned kinds) and the largest value.
struct KindLimits {
  bool is_signed;
  uint64_t max_negative;
  uint64_t max;
};

KindLimits LimitsOf(IntKind kind) {
  switch (kind) {
    case IntKind::kInt8:
      return {true, 128, 127};
    case IntKind::kUint8:
      return {false, 0, 255};
    case IntKind::kInt16:
      return {true, 32768, 32767};
    case IntKind::kUint16:
      return {false, 0, 65535};
    case IntKind::kInt32:
    case IntKind::kInt:
      return {true, 2147483648ULL, 2147483647ULL};
    case IntKind::kUint32:
    case IntKind::kUint:
      return {false, 0, 4294967295ULL};
    case IntKind::kInt64:
      return {true, 9223372036854775808ULL, 9223372036854775807ULL};
    case IntKind::kUint64:
      return {false, 0, std::numeric_limits<uint64_t>::max()};
  }
  return {false, 0, 0};
}

// An integer value of any kind, as sign and magnitude.
struct Wide {
  bool negative = false;
  uint64_t magnitude = 0;
};

void Store(const JsonIntRef& field, Wide value) {
  std::visit(
      [&](auto* target) {
        using T = std::remove_pointer_t<decltype(target)>;
        // Two's complement wrap-around is defined for these conversions, and
        // the value is within the kind's range.
        const uint64_t bits = value.negative ? ~value.magnitude + 1 : value.magnitude;
        *target = static_cast<T>(bits);
      },
      field.target);
}

// The reader's integer rules: blanks skipped, an optional minus sign (signed
// kinds only), at least one digit, and the first character that is not a
// digit ends the number.
std::optional<ConvertFailure> ReadInteger(std::string_view text, IntKind kind, Wide& out) {
  const KindLimits limits = LimitsOf(kind);
  const auto fail = [kind](std::string reason) {
    return Fail("read " + std::string(IntKindName(kind)), std::move(reason));
  };
  size_t pos = SkipJsonBlanks(text, 0);
  Wide value;
  if (limits.is_signed && pos < text.size() && text[pos] == '-') {
    value.negative = true;
    ++pos;
  }
  if (pos >= text.size() || !IsDigit(text[pos])) {
    return fail("expect a digit, but found " + Found(text, pos));
  }
  const uint64_t limit = value.negative ? limits.max_negative : limits.max;
  for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
    const auto digit = static_cast<uint64_t>(text[pos] - '0');
    if (value.magnitude > (limit - digit) / 10) return fail("overflow");
    value.magnitude = value.magnitude * 10 + digit;
  }
  if (value.magnitude == 0) value.negative = false;
  out = value;
  return std::nullopt;
}

// The decimal exponent of the leading non-zero digit of a number written as
// `whole`.`fraction` times ten to `exponent`; the number must not be zero.
int64_t LeadingExponent(std::string_view whole, std::string_view fraction, int64_t exponent) {
  const size_t first = whole.find_first_not_of('0');
  if (first != std::string_view::npos) {
    return static_cast<int64_t>(whole.size() - first) - 1 + exponent;
  }
  return -static_cast<int64_t>(fraction.find_first_not_of('0')) - 1 + exponent;
}

// Reads the number at the start of `text` (after blanks) as a 64-bit float,
// stopping at the first character that cannot continue it. A number beyond
// the float range comes back infinite, one too small comes back as zero.
std::optional<ConvertFailure> ReadFloat(std::string_view text, double& out) {
  size_t pos = SkipJsonBlanks(text, 0);
  const size_t start = pos;
  if (pos < text.size() && text[pos] == '-') ++pos;
  const size_t whole_start = pos;
  while (pos < text.size() && IsDigit(text[pos])) ++pos;
  const std::string_view whole = text.substr(whole_start, pos - whole_start);
  std::string_view fraction;
  if (pos < text.size() && text[pos] == '.') {
    const size_t fraction_start = ++pos;
    while (pos < text.size() && IsDigit(text[pos])) ++pos;
    fraction = text.substr(fraction_start, pos - fraction_start);
  }
  if (whole.empty() && fraction.empty()) {
    return Fail("read float64", "expect a digit, but found " + Found(text, pos));
  }
  int64_t exponent = 0;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    size_t p = pos + 1;
    bool exponent_negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) exponent_negative = text[p++] == '-';
    if (p < text.size() && IsDigit(text[p])) {
      for (; p < text.size() && IsDigit(text[p]); ++p) {
        // Saturates far beyond any float exponent.
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[p] - '0');
      }
      if (exponent_negative) exponent = -exponent;
      pos = p;
    }
  }
  const char* first = text.data() + start;
  const char* last = text.data() + pos;
  double value = 0;
  const std::from_chars_result r = std::from_chars(first, last, value);
  if (r.ec == std::errc::result_out_of_range) {
    const bool huge = LeadingExponent(whole, fraction, exponent) >= 0;
    value = huge ? std::numeric_limits<double>::infinity() : 0.0;
    if (text[start] == '-') value = -value;
  } else if (r.ec != std::errc() || r.ptr != last) {
    return Fail("read float64", "invalid number " + std::string(first, last));
  }
  out = value;
  return std::nullopt;
}

// A fraction: range test on the float, then truncation toward zero.
std::optional<ConvertFailure> FromFraction(std::string_view text, IntKind kind, Wide& out) {
  double value = 0;
  if (auto failure = ReadFloat(text, value)) return failure;
  const KindLimits limits = LimitsOf(kind);
  const double low = -static_cast<double>(limits.max_negative);
  // The 64-bit maxima round up to 2^63 and 2^64 as floats; those two values
  // are out of range themselves, so the test excludes them.
  const bool wide = kind == IntKind::kInt64 || kind == IntKind::kUint64;
  const double high = static_cast<double>(limits.max);
  const bool above = wide ? value >= high : value > high;
  if (value < low || above) {
    return Fail("fuzzy decode " + std::string(IntKindName(kind)), "exceed range");
  }
  const double truncated = std::trunc(value);
  Wide result;
  result.negative = truncated < 0;
  result.magnitude = static_cast<uint64_t>(result.negative ? -truncated : truncated);
  if (result.magnitude == 0) result.negative = false;
  out = result;
  return std::nullopt;
}

}  // namespace

std::optional<ConvertFailure> ConvertText(const JsonValue& value, std::string& field) {
  switch (value.kind) {
    case JsonKind::kString:
    case JsonKind::kNumber:
      field.assign(value.text);
      return std::nullopt;
    case JsonKind::kTrue:
      field = "true";
      return std::nullopt;
    case JsonKind::kFalse:
      field = "false";
      return std::nullopt;
    case JsonKind::kNull:
      field.clear();
      return std::nullopt;
    case JsonKind::kArray:
    case JsonKind::kObject:
      break;
  }
  return Fail(kTextDecoder, "not number or string or bool");
}

std::optional<ConvertFailure> ConvertBool(const JsonValue& value, bool& field) {
  switch (value.kind) {
    case JsonKind::kTrue:
    case JsonKind::kFalse:
      field = value.kind == JsonKind::kTrue;
      return std::nullopt;
    case JsonKind::kNull:
      field = false;
      return std::nullopt;
    case JsonKind::kString: {
      const std::string lower = ToLowerUnicode(value.text);
      if (lower == "true") {
        field = true;
      } else if (lower == "false" || lower.empty()) {
        field = false;
      } else {
        return Fail(kBoolDecoder, "unsupported bool value: " + lower);
      }
      return std::nullopt;
    }
    case JsonKind::kNumber: {
      int64_t n = 0;
      const char* last = value.text.data() + value.text.size();
      const std::from_chars_result r = std::from_chars(value.text.data(), last, n);
      if (r.ec != std::errc() || r.ptr != last) {
        return Fail(kBoolDecoder, "get value from json.number failed");
      }
      field = n != 0;
      return std::nullopt;
    }
    case JsonKind::kArray:
    case JsonKind::kObject:
      break;
  }
  return Fail(kBoolDecoder, "not number or string or nil");
}

std::optional<ConvertFailure> ConvertInteger(const JsonValue& value, const JsonIntRef& field) {
  std::string_view text;
  switch (value.kind) {
    case JsonKind::kString:
      text = value.text.empty() ? std::string_view("0") : value.text;
      break;
    case JsonKind::kNumber:
      text = value.text;
      break;
    case JsonKind::kNull:
    case JsonKind::kFalse:
      text = "0";
      break;
    case JsonKind::kTrue:
      text = "1";
      break;
    case JsonKind::kArray:
    case JsonKind::kObject:
      return Fail(kIntegerDecoder, "not number or string");
  }
  Wide result;
  const bool fraction = text.find('.') != std::string_view::npos;
  if (auto failure = fraction ? FromFraction(text, field.kind, result)
                              : ReadInteger(text, field.kind, result)) {
    return failure;
  }
  Store(field, result);
  return std::nullopt;
}

}  // namespace kiro::dnsapi
