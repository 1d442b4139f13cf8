// The two encodings of the API's query strings.
#ifndef KIRO_DNSAPI_PERCENT_ENCODE_H_
#define KIRO_DNSAPI_PERCENT_ENCODE_H_

#include <map>
#include <string>
#include <string_view>

namespace kiro::dnsapi {

// RFC 3986 over the bytes of the UTF-8 text: A-Z, a-z, 0-9, "-", ".", "_"
// and "~" stay; every other byte becomes "%" and two upper-case hex digits
// (a space is "%20", "*" is "%2A", "é" is "%C3%A9").
std::string PercentEncode(std::string_view text);

// The form encoding of a map: pairs in the map's (bytewise) name order, each
// written as name "=" value and joined with "&", names and values encoded as
// by PercentEncode except that a space becomes "+".
std::string FormEncode(const std::map<std::string, std::string>& pairs);

}  // namespace kiro::dnsapi

#endif  // KIRO_DNSAPI_PERCENT_ENCODE_H_
