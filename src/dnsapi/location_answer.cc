/*
 * Parses the JSON text with rapidjson, then walks the tree one level per function, copying the
 * known keys into a LocationAnswer. Control goes from the top-level object to the endpoint
 * wrapper, then to each list element and its text fields. The first error at any level ends the
 * walk, so the caller gets a complete answer or an error, never a half-filled answer. Host
 * afterwards reduces a decoded answer to one string.
 */
#include "dnsapi/location_answer.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "base/text.h"

namespace kiro::dnsapi {
namespace {

using rapidjson::Value;

const char* KindName(const Value& v) {
  switch (v.GetType()) {
    case rapidjson::kNullType:
      return "null";
    case rapidjson::kFalseType:
    case rapidjson::kTrueType:
      return "boolean";
    case rapidjson::kObjectType:
      return "object";
    case rapidjson::kArrayType:
      return "array";
    case rapidjson::kStringType:
      return "string";
    case rapidjson::kNumberType:
      return "number";
  }
  return "value";
}

// A 7 as the first entry's host gives "decode location answer: cannot put a JSON number into text
// field Endpoints.Endpoint[0].Endpoint".
Error WrongKind(const std::string& path, const Value& v, const char* want) {
  return Error::Plain("decode location answer: cannot put a JSON " + std::string(KindName(v)) +
                      " into " + want + " field " + path);
}

Error ReadText(const Value& v, const std::string& path, std::string* out) {
  // Null succeeds without touching *out, so {"Id":"a","id":null} keeps "a".
  if (v.IsNull()) return Error();
  if (!v.IsString()) return WrongKind(path, v, "text");
  out->assign(v.GetString(), v.GetStringLength());
  return Error();
}

Error ReadEntry(const Value& v, const std::string& path, LocationEndpoint* out) {
  if (v.IsNull()) return Error();
  if (!v.IsObject()) return WrongKind(path, v, "record");
  for (const auto& m : v.GetObject()) {
    std::string_view key(m.name.GetString(), m.name.GetStringLength());
    // Stays null for an unknown key, whose value is then skipped whatever its kind.
    std::string* field = nullptr;
    if (EqualsIgnoreAsciiCase(key, "Endpoint")) field = &out->Endpoint;
    if (EqualsIgnoreAsciiCase(key, "Id")) field = &out->Id;
    if (EqualsIgnoreAsciiCase(key, "Namespace")) field = &out->Namespace;
    if (EqualsIgnoreAsciiCase(key, "SerivceCode")) field = &out->SerivceCode;
    if (EqualsIgnoreAsciiCase(key, "Type")) field = &out->Type;
    if (field == nullptr) continue;
    if (Error e = ReadText(m.value, path + "." + std::string(key), field)) return e;
  }
  return Error();
}

Error ReadEndpoints(const Value& v, LocationAnswer* out) {
  // Both fields are reset before the kind is looked at, so a repeated "Endpoints" key replaces the
  // earlier one entirely; a later null drops the hosts already read.
  out->has_endpoints = !v.IsNull();
  out->Endpoint.clear();
  if (v.IsNull()) return Error();
  if (!v.IsObject()) return WrongKind("Endpoints", v, "record");
  for (const auto& m : v.GetObject()) {
    std::string_view key(m.name.GetString(), m.name.GetStringLength());
    if (!EqualsIgnoreAsciiCase(key, "Endpoint")) continue;
    // A repeated inner list also replaces the earlier one, and the indexes in error paths start
    // again at 0.
    out->Endpoint.clear();
    if (m.value.IsNull()) continue;
    if (!m.value.IsArray()) return WrongKind("Endpoints.Endpoint", m.value, "list");
    for (const Value& e : m.value.GetArray()) {
      LocationEndpoint entry;
      // The size before the push is the index of this element. A null element is still pushed, as
      // an entry with empty fields, so the indexes stay in step with the JSON.
      std::string path = "Endpoints.Endpoint[" + std::to_string(out->Endpoint.size()) + "]";
      if (Error err = ReadEntry(e, path, &entry)) return err;
      out->Endpoint.push_back(std::move(entry));
    }
  }
  return Error();
}

}  // namespace

std::string LocationAnswer::Host() const {
  // Only the first entry counts: if its host is empty the result is empty, even when a second
  // entry has one.
  if (!Success || !has_endpoints || Endpoint.empty()) return "";
  return Endpoint.front().Endpoint;
}

Result<LocationAnswer> DecodeLocationAnswer(std::string_view body) {
  rapidjson::Document doc;
  // The whole body must be one JSON value: an empty body or text after the value is a parse error.
  // The length is passed because a string_view need not end in NUL.
  doc.Parse(body.data(), body.size());
  if (doc.HasParseError()) {
    return Error::Plain(
        "decode location answer: " + std::string(rapidjson::GetParseError_En(doc.GetParseError())) +
        " at byte " + std::to_string(doc.GetErrorOffset()));
  }
  LocationAnswer answer;
  // A bare null decodes to the defaults; Success is false there, so Host gives "".
  if (doc.IsNull()) return answer;
  if (!doc.IsObject()) return WrongKind("(top level)", doc, "record");
  for (const auto& m : doc.GetObject()) {
    std::string_view key(m.name.GetString(), m.name.GetStringLength());
    // Stays without error for unknown keys and for a null Success, which keeps whatever value
    // Success had.
    Error err;
    if (EqualsIgnoreAsciiCase(key, "Endpoints")) {
      err = ReadEndpoints(m.value, &answer);
    } else if (EqualsIgnoreAsciiCase(key, "RequestId")) {
      err = ReadText(m.value, "RequestId", &answer.RequestId);
    } else if (EqualsIgnoreAsciiCase(key, "Success")) {
      if (m.value.IsBool()) {
        answer.Success = m.value.GetBool();
      } else if (!m.value.IsNull()) {
        err = WrongKind("Success", m.value, "boolean");
      }
    }
    if (err) return err;
  }
  return answer;
}

}  // namespace kiro::dnsapi
