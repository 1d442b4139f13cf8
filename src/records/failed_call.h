// The log line of an API call refused by the service's rate limit
// (dnsapi::IsThrottled).
#ifndef KIRO_RECORDS_FAILED_CALL_H_
#define KIRO_RECORDS_FAILED_CALL_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace kiro::records {

// One plain line for a throttled call: the task's tag, the action, the name
// it was about, the service's code, and that the call is tried again after a
// pause. For example:
//   ErrDnsUpdate throttled: the DNS service refused UpdateDomainRecord for
//   web1.example.com (Throttling.User: too many API calls on this account);
//   tried again after a pause
// (on one line).
std::string ThrottledLine(std::string_view tag, std::string_view action, std::string_view name,
                          const Error& err);

}  // namespace kiro::records

#endif  // KIRO_RECORDS_FAILED_CALL_H_
