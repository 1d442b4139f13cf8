// The conversion rules of the lenient decoder (lenient_json.h): one JSON value
// of any kind into a text, boolean or integer field.
#ifndef KIRO_DNSAPI_LENIENT_CONVERT_H_
#define KIRO_DNSAPI_LENIENT_CONVERT_H_

#include <optional>
#include <string>
#include <string_view>

#include "dnsapi/lenient_json.h"

namespace kiro::dnsapi {

enum class JsonKind { kNull, kFalse, kTrue, kNumber, kString, kArray, kObject };

// One JSON value as the reader reports it. `text` is a number's text exactly
// as written or a string's content; for an array or object only its start
// has been read.
struct JsonValue {
  JsonKind kind = JsonKind::kNull;
  std::string_view text;
};

// Why a value could not be converted; the decoder adds where it happened.
struct ConvertFailure {
  std::string operation;
  std::string reason;
};

// Operation names of the decoders in failure texts.
inline constexpr std::string_view kTextDecoder = "text decoder";
inline constexpr std::string_view kBoolDecoder = "bool decoder";
inline constexpr std::string_view kIntegerDecoder = "integer decoder";

// Each gives nullopt on success, with the field set, and leaves the field
// unchanged on failure.
std::optional<ConvertFailure> ConvertText(const JsonValue& value, std::string& field);
std::optional<ConvertFailure> ConvertBool(const JsonValue& value, bool& field);
std::optional<ConvertFailure> ConvertInteger(const JsonValue& value, const JsonIntRef& field);

}  // namespace kiro::dnsapi

#endif  // KIRO_DNSAPI_LENIENT_CONVERT_H_
