/*
 * Writes the compiled table as JSON and answers look-ups from a parsed copy of such a text. Each
 * look-up goes through products(), which runs Parse() once and then hands out the stored list.
 * Parse() leaves either a complete list or an error with an empty list, so a look-up in a broken
 * table finds nothing and parse_error() tells why.
 */
#include "dnsapi/endpoint_table.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace kiro::dnsapi {
namespace {

using rapidjson::Value;

// A text member: absent or null give the empty text, another kind is a fault.
bool ReadText(const Value& object, const char* key, std::string* out) {
  auto it = object.FindMember(key);
  if (it == object.MemberEnd() || it->value.IsNull()) return true;
  if (!it->value.IsString()) return false;
  // The explicit length keeps a text whole even if it contains a NUL character.
  out->assign(it->value.GetString(), it->value.GetStringLength());
  return true;
}

}  // namespace

std::string CompiledEndpointTableText(std::string_view api_endpoint) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  // Serves for keys and values alike: inside an object the writer takes strings alternately as key
  // and value, so the calls below must stay in pairs. It also escapes quotes and backslashes in
  // the host.
  auto text = [&w](std::string_view s) {
    w.String(s.data(), static_cast<rapidjson::SizeType>(s.size()));
  };
  w.StartObject();
  text("products");
  w.StartArray();
  w.StartObject();
  text("code");
  text("alidns");
  text("document_id");
  text("");
  text("location_service_code");
  text("alidns");
  text("regional_endpoints");
  w.StartArray();
  w.StartObject();
  text("region");
  text("cn-hangzhou");
  text("endpoint");
  text(api_endpoint);
  w.EndObject();
  w.EndArray();
  text("global_endpoint");
  text(api_endpoint);
  text("regional_endpoint_pattern");
  text("");
  w.EndObject();
  w.EndArray();
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

std::string EndpointTable::RegionalEndpoint(std::string_view code, std::string_view region) const {
  for (const Product& p : products()) {
    if (p.code != code) continue;
    for (const Region& r : p.regional_endpoints) {
      if (r.region == region) return r.endpoint;
    }
    // The first entry with this code decides, even if it lacks the region; later entries with the
    // same code are not searched.
    return "";
  }
  return "";
}

std::string EndpointTable::GlobalEndpoint(std::string_view code) const {
  for (const Product& p : products()) {
    if (p.code == code) return p.global_endpoint;
  }
  return "";
}

const Error& EndpointTable::parse_error() const {
  (void)products();
  return parse_error_;
}

const std::vector<EndpointTable::Product>& EndpointTable::products() const {
  // Concurrent first callers wait here until one of them has finished Parse(), so none sees a
  // half-filled list.
  std::call_once(parsed_, [this] { Parse(); });
  return products_;
}

void EndpointTable::Parse() const {
  rapidjson::Document doc;
  doc.Parse(json_.data(), json_.size());
  if (doc.HasParseError()) {
    parse_error_ = Error::Plain(
        "endpoint table: " + std::string(rapidjson::GetParseError_En(doc.GetParseError())) +
        " at byte " + std::to_string(doc.GetErrorOffset()));
    return;
  }
  // Returns void, so `return fault(...)` records the reason and leaves Parse() in one statement.
  auto fault = [this](const std::string& what) {
    parse_error_ = Error::Plain("endpoint table: " + what);
  };
  if (!doc.IsObject()) return fault("not an object");
  auto list = doc.FindMember("products");
  // A missing or null list is a valid table without products, not an error.
  if (list == doc.MemberEnd() || list->value.IsNull()) return;
  if (!list->value.IsArray()) return fault("\"products\" is not an array");
  // Collected locally and moved into products_ only at the end, so a fault in the third entry also
  // discards the first two.
  std::vector<Product> products;
  for (const Value& entry : list->value.GetArray()) {
    if (!entry.IsObject()) return fault("a product entry is not an object");
    Product p;
    if (!ReadText(entry, "code", &p.code) ||
        !ReadText(entry, "global_endpoint", &p.global_endpoint)) {
      return fault("a product entry has a field that is not text");
    }
    auto regions = entry.FindMember("regional_endpoints");
    if (regions != entry.MemberEnd() && !regions->value.IsNull()) {
      if (!regions->value.IsArray()) return fault("\"regional_endpoints\" is not an array");
      for (const Value& r : regions->value.GetArray()) {
        Region region;
        // The object test must come first, since ReadText looks up members and needs an object.
        if (!r.IsObject() || !ReadText(r, "region", &region.region) ||
            !ReadText(r, "endpoint", &region.endpoint)) {
          return fault("a regional endpoint is not an object of texts");
        }
        p.regional_endpoints.push_back(std::move(region));
      }
    }
    products.push_back(std::move(p));
  }
  products_ = std::move(products);
}

}  // namespace kiro::dnsapi
