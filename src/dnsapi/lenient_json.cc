#include "dnsapi/lenient_json.h"

namespace kiro::dnsapi {

std::string_view IntKindName(IntKind kind) {
  switch (kind) {
    case IntKind::kInt8:
      return "int8";
    case IntKind::kUint8:
      return "uint8";
    case IntKind::kInt16:
      return "int16";
    case IntKind::kUint16:
      return "uint16";
    case IntKind::kInt32:
      return "int32";
    case IntKind::kUint32:
      return "uint32";
    case IntKind::kInt:
      return "int";
    case IntKind::kUint:
      return "uint";
    case IntKind::kInt64:
      return "int64";
    case IntKind::kUint64:
      return "uint64";
  }
  return "";
}

Error DecodeLenientJson(std::string_view body, JsonRecord& record) {
  (void)body;
  (void)record;
  return Error();
}

}  // namespace kiro::dnsapi
