// `EndpointTable`: the endpoint table compiled into the program, the last
// resort of the endpoint resolution (endpoint_resolver.h).
//
// The table is JSON: {"products": [entry, ...]}, each entry with "code"
// (lower-case product code), "document_id", "location_service_code",
// "regional_endpoints" (an array of {"region", "endpoint"}, or null),
// "global_endpoint" and "regional_endpoint_pattern". Only "code",
// "regional_endpoints" and "global_endpoint" are read. The program carries
// one entry, "alidns", whose regional (cn-hangzhou) and global endpoint are
// both the DNS API host.
#ifndef KIRO_DNSAPI_ENDPOINT_TABLE_H_
#define KIRO_DNSAPI_ENDPOINT_TABLE_H_

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace kiro::dnsapi {

// The compiled table's text, with `api_endpoint` as the "alidns" entry's
// regional and global endpoint.
std::string CompiledEndpointTableText(std::string_view api_endpoint);

// A table parsed from its JSON text once, on the first look-up, and only read
// afterwards. Safe to use from several threads at once. A text that does not
// parse gives a table without entries.
class EndpointTable {
 public:
  explicit EndpointTable(std::string json) : json_(std::move(json)) {}
  EndpointTable(const EndpointTable&) = delete;
  EndpointTable& operator=(const EndpointTable&) = delete;

  // The "endpoint" of the first region entry equal to `region` in the first
  // product entry whose "code" equals `code` (both compared exactly); empty
  // when there is none or it is empty.
  std::string RegionalEndpoint(std::string_view code, std::string_view region) const;

  // The "global_endpoint" of the first product entry whose "code" equals
  // `code`; empty when there is none.
  std::string GlobalEndpoint(std::string_view code) const;

  // Why the text did not parse; no error when it did.
  const Error& parse_error() const;

 private:
  struct Region {
    std::string region;
    std::string endpoint;
  };
  struct Product {
    std::string code;
    std::vector<Region> regional_endpoints;
    std::string global_endpoint;
  };

  const std::vector<Product>& products() const;
  void Parse() const;

  const std::string json_;
  mutable std::once_flag parsed_;
  mutable std::vector<Product> products_;  // written once, under parsed_
  mutable Error parse_error_;              // written once, under parsed_
};

}  // namespace kiro::dnsapi

#endif  // KIRO_DNSAPI_ENDPOINT_TABLE_H_
