#include "dnsapi/endpoint_query.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace kiro::dnsapi {

std::string QueryText(const EndpointQuery& query) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  auto pair = [&w](const char* key, const std::string& value) {
    w.Key(key);
    w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  };
  w.StartObject();
  pair("Domain", query.Domain);
  pair("Product", query.Product);
  pair("RegionId", query.RegionId);
  pair("LocationProduct", query.LocationProduct);
  pair("LocationEndpointType", query.LocationEndpointType);
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace kiro::dnsapi
