// The answer of the endpoint-location service to DescribeEndpoints, decoded
// by the ordinary strict JSON rules: key names matched without regard to
// letter case (a later key wins over an earlier one for the same field),
// unknown keys skipped, null leaving a field empty, and a value of the wrong
// kind failing the decoding.
//
//   {"Endpoints": {"Endpoint": [{"Endpoint": "...", "Id": "...",
//     "Namespace": "...", "SerivceCode": "...", "Type": "..."}, ...]},
//    "RequestId": "...", "Success": true}
#ifndef KIRO_DNSAPI_LOCATION_ANSWER_H_
#define KIRO_DNSAPI_LOCATION_ANSWER_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace kiro::dnsapi {

struct LocationEndpoint {
  std::string Endpoint;
  std::string Id;
  std::string Namespace;
  std::string SerivceCode;  // sic: the service's own spelling
  std::string Type;
};

struct LocationAnswer {
  bool has_endpoints = false;  // "Endpoints" present and not null
  std::vector<LocationEndpoint> Endpoint;
  std::string RequestId;
  bool Success = false;

  // The host to use: the first entry's "Endpoint" when the answer is a
  // success and has one; empty otherwise.
  std::string Host() const;
};

Result<LocationAnswer> DecodeLocationAnswer(std::string_view body);

}  // namespace kiro::dnsapi

#endif  // KIRO_DNSAPI_LOCATION_ANSWER_H_
