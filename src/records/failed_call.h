// What a failed API call means for the calls after it, and the log line of a
// call refused by the service's rate limit (dnsapi::IsThrottled).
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
// Whether a failed call ends the round of calls it belongs to (the rest of a
// pass's lookups, the rest of an address's updates): the rest would meet the
// same end. So it is for a throttled call, a call that got no answer, and a
// call the request bound held back; a refusal about one record is not.
bool EndsRound(const Error& err);

std::string ThrottledLine(std::string_view tag, std::string_view action, std::string_view name,
                          const Error& err);

}  // namespace kiro::records

#endif  // KIRO_RECORDS_FAILED_CALL_H_
