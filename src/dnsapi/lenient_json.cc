#include "dnsapi/lenient_json.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "dnsapi/json_input.h"
#include "dnsapi/lenient_convert.h"
#include "rapidjson/error/en.h"
#include "rapidjson/reader.h"

namespace kiro::dnsapi {
namespace {

constexpr std::string_view kRecordDecoder = "record decoder";
constexpr std::string_view kListDecoder = "list decoder";
constexpr std::string_view kReader = "read json";

// A record's fields with their keys, gathered once when the record opens.
class FieldTable : public FieldVisitor {
 public:
  explicit FieldTable(JsonRecord& record) { record.VisitFields(*this); }
  void Field(std::string_view key, FieldRef ref) override { fields_.emplace_back(key, ref); }

  const FieldRef* Find(std::string_view key) const {
    for (const auto& [k, ref] : fields_) {
      if (k == key) return &ref;
    }
    return nullptr;
  }

 private:
  std::vector<std::pair<std::string_view, FieldRef>> fields_;
};

// Puts every field of a record back to its empty value.
class FieldClearer : public FieldVisitor {
 public:
  void Field(std::string_view /*key*/, FieldRef ref) override { std::visit(*this, ref.target()); }
  void operator()(std::string* text) const { text->clear(); }
  void operator()(bool* flag) const { *flag = false; }
  void operator()(const JsonIntRef& n) const {
    std::visit([](auto* target) { *target = 0; }, n.target);
  }
  void operator()(JsonRecord* record) { record->VisitFields(*this); }
  void operator()(const JsonListRef& list) const { list.Clear(); }
};

// The failure text with its two windows around byte `pos` of `input`.
std::string FailureText(std::string_view input, size_t pos, std::string_view operation,
                        std::string_view reason) {
  pos = std::min(pos, input.size());
  const auto window = [&](size_t radius) {
    const size_t begin = pos > radius ? pos - radius : 0;
    return SafeForLog(input.substr(begin, std::min(input.size(), pos + radius) - begin));
  };
  std::string text(operation);
  text += ": ";
  text += reason;
  text += ", error found in #" + std::to_string(pos - (pos > 10 ? pos - 10 : 0)) + " byte of ...|";
  text += window(10);
  text += "|..., bigger context ...|";
  text += window(50);
  text += "|...";
  return text;
}

// Receives the reader's events and fills the records. Every event is
// either the value the innermost open container expects next, or the end of
// that container.
class Filler {
 public:
  Filler(JsonRecord& root, const JsonInput& input) : root_(root), input_(input) {}

  bool Null() { return OnValue({JsonKind::kNull, {}}); }
  bool Bool(bool b) { return OnValue({b ? JsonKind::kTrue : JsonKind::kFalse, {}}); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool /*copy*/) {
    return OnValue({JsonKind::kNumber, std::string_view(text, length)});
  }
  bool String(const char* text, rapidjson::SizeType length, bool /*copy*/) {
    return OnValue({JsonKind::kString, std::string_view(text, length)});
  }
  // The iterative reader reports a container before it takes the opening
  // bracket; a failure there is placed just past the bracket, like every
  // other failure just past the value that caused it.
  bool StartObject() { return OnValue({JsonKind::kObject, {}}, 1); }
  bool StartArray() { return OnValue({JsonKind::kArray, {}}, 1); }
  bool Key(const char* text, rapidjson::SizeType length, bool /*copy*/) {
    Frame& top = frames_.back();
    if (top.type == Frame::kRecord) {
      top.key.assign(text, length);
      top.has_key = true;
    }
    return true;
  }
  bool EndObject(rapidjson::SizeType /*members*/) { return EndContainer(); }
  bool EndArray(rapidjson::SizeType /*elements*/) { return EndContainer(); }
  // Numbers arrive as RawNumber only; the reader still needs these.
  bool Int(int /*n*/) { return true; }
  bool Uint(unsigned /*n*/) { return true; }
  bool Int64(int64_t /*n*/) { return true; }
  bool Uint64(uint64_t /*n*/) { return true; }
  bool Double(double /*d*/) { return true; }

  // The failure that stopped the events, if any.
  const std::optional<std::string>& failure() const { return failure_; }

  // Records a failure at byte `pos` of the input, named by the path of the
  // enclosing records, fields and list elements.
  void SetFailure(size_t pos, std::string_view operation, std::string_view reason) {
    std::string text;
    for (const std::string& name : Path()) text += name + ": ";
    text += FailureText(input_.text(), pos, operation, reason);
    failure_ = std::move(text);
  }

 private:
  struct Frame {
    enum Type { kRecord, kList, kSkip };
    Type type = kSkip;
    JsonRecord* record = nullptr;      // kRecord
    std::optional<FieldTable> fields;  // kRecord
    std::optional<JsonListRef> list;   // kList
    std::string key;                   // kRecord: the key whose value is being read
    bool has_key = false;
    size_t elements = 0;  // kList: elements begun
    size_t depth = 0;     // kSkip: containers open inside the skipped value

    static Frame Record(JsonRecord& r) {
      Frame f;
      f.type = kRecord;
      f.record = &r;
      f.fields.emplace(r);
      return f;
    }
    static Frame List(const JsonListRef& l) {
      Frame f;
      f.type = kList;
      f.list = l;
      return f;
    }
    static Frame Skip() {
      Frame f;
      f.depth = 1;
      return f;
    }
  };

  // Where the next value goes.
  struct Target {
    enum Type { kRoot, kField, kElement, kSkip };
    Type type = kSkip;
    const FieldRef* field = nullptr;  // kField
  };

  Target NextTarget() const {
    if (frames_.empty()) return {Target::kRoot};
    const Frame& top = frames_.back();
    switch (top.type) {
      case Frame::kRecord:
        if (const FieldRef* field = top.fields->Find(top.key)) return {Target::kField, field};
        return {Target::kSkip};
      case Frame::kList:
        return {Target::kElement};
      case Frame::kSkip:
        break;
    }
    return {Target::kSkip};
  }

  // `unread` is the number of bytes of the value the reader has not taken yet.
  bool OnValue(const JsonValue& value, size_t unread = 0) {
    failure_pos_ = input_.Tell() + unread;
    if (!frames_.empty() && frames_.back().type == Frame::kSkip) {
      if (value.kind == JsonKind::kObject || value.kind == JsonKind::kArray) ++frames_.back().depth;
      return true;
    }
    const Target target = NextTarget();
    bool ok = true;
    switch (target.type) {
      case Target::kRoot:
        ok = IntoRecord(value, root_);
        break;
      case Target::kElement:
        ok = IntoElement(value);
        break;
      case Target::kField:
        ok = IntoField(value, *target.field);
        break;
      case Target::kSkip:
        if (value.kind == JsonKind::kObject || value.kind == JsonKind::kArray) {
          frames_.push_back(Frame::Skip());
        }
        break;
    }
    if (ok && IsScalar(value)) ValueDone();
    return ok;
  }

  static bool IsScalar(const JsonValue& value) {
    return value.kind != JsonKind::kObject && value.kind != JsonKind::kArray;
  }

  // The innermost record has read the value of its current key.
  void ValueDone() {
    if (!frames_.empty() && frames_.back().type == Frame::kRecord) frames_.back().has_key = false;
  }

  bool EndContainer() {
    Frame& top = frames_.back();
    if (top.type == Frame::kSkip && --top.depth > 0) return true;
    frames_.pop_back();
    ValueDone();
    return true;
  }

  bool IntoRecord(const JsonValue& value, JsonRecord& record) {
    if (value.kind == JsonKind::kObject) {
      frames_.push_back(Frame::Record(record));
      return true;
    }
    if (value.kind == JsonKind::kNull) {
      FieldClearer clearer;
      record.VisitFields(clearer);
      return true;
    }
    return Failed(kRecordDecoder, "not object or null");
  }

  bool IntoElement(const JsonValue& value) {
    Frame& list = frames_.back();
    if (value.kind != JsonKind::kObject && value.kind != JsonKind::kNull) {
      return Failed(kRecordDecoder, "not object or null");
    }
    ++list.elements;
    JsonRecord& element = list.list->Append();
    return IntoRecord(value, element);
  }

  bool IntoField(const JsonValue& value, const FieldRef& field) {
    std::optional<ConvertFailure> failure;
    const FieldRef::Target& t = field.target();
    if (auto* const* text = std::get_if<std::string*>(&t)) {
      failure = ConvertText(value, **text);
    } else if (auto* const* flag = std::get_if<bool*>(&t)) {
      failure = ConvertBool(value, **flag);
    } else if (const auto* n = std::get_if<JsonIntRef>(&t)) {
      failure = ConvertInteger(value, *n);
    } else if (auto* const* record = std::get_if<JsonRecord*>(&t)) {
      return IntoRecord(value, **record);
    } else if (const auto* list = std::get_if<JsonListRef>(&t)) {
      return IntoList(value, *list);
    }
    if (failure) return Failed(failure->operation, failure->reason);
    return true;
  }

  bool IntoList(const JsonValue& value, const JsonListRef& list) {
    if (value.kind == JsonKind::kArray) {
      list.Clear();
      frames_.push_back(Frame::List(list));
      return true;
    }
    if (value.kind == JsonKind::kNull) {
      list.Clear();
      return true;
    }
    return Failed(kListDecoder, "not array or null");
  }

  bool Failed(std::string_view operation, std::string_view reason) {
    SetFailure(failure_pos_, operation, reason);
    return false;
  }

  // "Record.Key" for every record reading a key's value, "[i]" for every
  // list reading an element, the innermost record's name when it is between
  // keys, and the root's name when nothing is open.
  std::vector<std::string> Path() const {
    std::vector<std::string> names;
    if (frames_.empty()) names.emplace_back(root_.JsonName());
    for (size_t i = 0; i < frames_.size(); ++i) {
      const Frame& f = frames_[i];
      if (f.type == Frame::kRecord && f.has_key) {
        names.push_back(std::string(f.record->JsonName()) + "." + f.key);
      } else if (f.type == Frame::kRecord && i + 1 == frames_.size()) {
        names.emplace_back(f.record->JsonName());
      } else if (f.type == Frame::kList) {
        // An inner frame is the element begun last; at the top, the one coming.
        const bool inside = i + 1 < frames_.size();
        names.push_back("[" + std::to_string(inside ? f.elements - 1 : f.elements) + "]");
      }
    }
    return names;
  }

  JsonRecord& root_;
  const JsonInput& input_;
  std::vector<Frame> frames_;
  std::optional<std::string> failure_;
  size_t failure_pos_ = 0;  // where a failure of the value being read is placed
};

}  // namespace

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
  // Numbers as their text, so a text field keeps a number exactly as
  // written; iterative, so deep nesting cannot exhaust the call stack.
  constexpr unsigned kFlags = rapidjson::kParseNumbersAsStringsFlag |
                              rapidjson::kParseStopWhenDoneFlag | rapidjson::kParseIterativeFlag;
  JsonInput input(body);
  Filler filler(record, input);
  rapidjson::Reader reader;
  const rapidjson::ParseResult result = reader.Parse<kFlags>(input, filler);
  if (filler.failure()) return Error::Plain(*filler.failure());
  if (result.IsError()) {
    filler.SetFailure(result.Offset(), kReader, rapidjson::GetParseError_En(result.Code()));
    return Error::Plain(*filler.failure());
  }
  const size_t rest = SkipJsonBlanks(body, input.Tell());
  if (rest < body.size()) {
    filler.SetFailure(rest, kReader,
                      rapidjson::GetParseError_En(rapidjson::kParseErrorDocumentRootNotSingular));
    return Error::Plain(*filler.failure());
  }
  return Error();
}

}  // namespace kiro::dnsapi
