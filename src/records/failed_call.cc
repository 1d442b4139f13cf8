#include "records/failed_call.h"

#include "base/text.h"
#include "dnsapi/api_response.h"
#include "dnsapi/call_pacer.h"

namespace kiro::records {

bool EndsRound(const Error& err) {
  return dnsapi::IsThrottled(err) || dnsapi::IsUnreachable(err) || dnsapi::IsRequestBound(err);
}

std::string ThrottledLine(std::string_view tag, std::string_view action, std::string_view name,
                          const Error& err) {
  std::string line(tag);
  line.append(" throttled: the DNS service refused ")
      .append(action)
      .append(" for ")
      .append(name)
      .append(" (")
      .append(SafeForLog(err.server().code))
      .append(": too many API calls on this account); tried again after a pause");
  return line;
}

}  // namespace kiro::records
