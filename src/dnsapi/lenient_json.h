// The lenient decoding of API response bodies into response records.
//
// A record describes its fields once, in VisitFields: each field's exact JSON
// key and where its value goes. One decoder serves every record type. A value
// of the wrong JSON kind is converted where a sensible reading exists:
//   - text fields take strings, numbers (their text exactly as written),
//     true/false ("true"/"false") and null (empty);
//   - boolean fields take true/false, null (false), the strings "true",
//     "false" and "" in any letter case, and integral numbers (non-zero is
//     true);
//   - integer fields take numbers and strings holding a number (a fraction is
//     truncated toward zero, after a range check), null (0), true (1), false (0);
//   - nested records take objects and null, lists take arrays and null (null
//     leaves them empty).
// Keys are matched with letter case significant; unknown keys are skipped.
//
// A failure stops the decoding at once; fields decoded before it stay set. Its
// text is "<op>: <reason>, error found in #<n> byte of ...|<10 bytes either
// side>|..., bigger context ...|<50 bytes either side>|...", where n is the
// failure position within the first window, preceded by one "<name>: " for
// every enclosing record field ("DescribeDomainRecordsResponse.DomainRecords")
// and list element ("[3]"). A body that is not JSON fails alike, with the
// operation "read json" and the reader's reason.
#ifndef KIRO_DNSAPI_LENIENT_JSON_H_
#define KIRO_DNSAPI_LENIENT_JSON_H_

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace kiro::dnsapi {

class JsonRecord;

// The integer kinds a field may have; each has its own range and its own name
// in failure texts. A plain `int` field is kInt ("int"), a plain `unsigned`
// kUint ("uint").
enum class IntKind {
  kInt8,
  kUint8,
  kInt16,
  kUint16,
  kInt32,
  kUint32,
  kInt,
  kUint,
  kInt64,
  kUint64
};

// The kind's name in failure texts: "int8", ..., "uint64".
std::string_view IntKindName(IntKind kind);

// A list field: a std::vector of records, seen without its element type.
class JsonListRef {
 public:
  template <typename T>
  requires std::derived_from<T, JsonRecord>
  explicit JsonListRef(std::vector<T>* list)
      : list_(list),
        clear_([](void* l) { static_cast<std::vector<T>*>(l)->clear(); }),
        append_([](void* l) -> JsonRecord& {
          return static_cast<std::vector<T>*>(l)->emplace_back();
        }) {}

  void Clear() const { clear_(list_); }
  // A new empty element at the end. The reference is valid until the next Append.
  JsonRecord& Append() const { return append_(list_); }

 private:
  void* list_;
  void (*clear_)(void*);
  JsonRecord& (*append_)(void*);
};

// An integer field of any kind.
struct JsonIntRef {
  using Target = std::variant<int8_t*, uint8_t*, int16_t*, uint16_t*, int32_t*, uint32_t*, int64_t*,
                              uint64_t*>;
  IntKind kind;
  Target target;
};

// Where one field's value goes. The constructors are implicit on purpose: a
// record names a field as `visitor.Field("Key", &member)`.
class FieldRef {
 public:
  using Target = std::variant<std::string*, bool*, JsonIntRef, JsonRecord*, JsonListRef>;

  FieldRef(std::string* text) : target_(text) {}
  FieldRef(bool* flag) : target_(flag) {}
  FieldRef(JsonIntRef n) : target_(n) {}
  FieldRef(JsonRecord* record) : target_(record) {}
  template <typename T>
  requires std::derived_from<T, JsonRecord> FieldRef(std::vector<T>* list)
      : target_(JsonListRef(list)) {}
  // Integer fields: `int` and `unsigned` are the plain kinds "int" / "uint";
  // a field of kind "int32" / "uint32" is given as a JsonIntRef.
  FieldRef(int8_t* n) : target_(JsonIntRef{IntKind::kInt8, n}) {}
  FieldRef(uint8_t* n) : target_(JsonIntRef{IntKind::kUint8, n}) {}
  FieldRef(int16_t* n) : target_(JsonIntRef{IntKind::kInt16, n}) {}
  FieldRef(uint16_t* n) : target_(JsonIntRef{IntKind::kUint16, n}) {}
  FieldRef(int* n) : target_(JsonIntRef{IntKind::kInt, n}) {}
  FieldRef(unsigned* n) : target_(JsonIntRef{IntKind::kUint, n}) {}
  FieldRef(int64_t* n) : target_(JsonIntRef{IntKind::kInt64, n}) {}
  FieldRef(uint64_t* n) : target_(JsonIntRef{IntKind::kUint64, n}) {}

  const Target& target() const { return target_; }

 private:
  Target target_;
};

// Receives a record's fields, one call per field.
class FieldVisitor {
 public:
  virtual ~FieldVisitor() = default;
  virtual void Field(std::string_view key, FieldRef ref) = 0;
};

// A record that the lenient decoder can fill.
class JsonRecord {
 public:
  virtual ~JsonRecord() = default;
  // The record's name in failure texts.
  virtual std::string_view JsonName() const = 0;
  // Calls `visitor.Field` once for every field, with its exact JSON key. The
  // keys must outlive the record (string literals do).
  virtual void VisitFields(FieldVisitor& visitor) = 0;
};

// Decodes the JSON text `body` into `record` by the lenient rules above.
// The body must be one JSON value (an object or null) with nothing but
// blanks after it.
Error DecodeLenientJson(std::string_view body, JsonRecord& record);

}  // namespace kiro::dnsapi

#endif  // KIRO_DNSAPI_LENIENT_JSON_H_
