#include "records/operator_hint.h"

#include <cstddef>

namespace kiro::records {

std::string OperatorHintLine(OperatorCause cause, std::string_view zone) {
  switch (cause) {
    case OperatorCause::kPermission:
      return "Access key: the key lacks a DNS permission; grant it the actions "
             "alidns:DescribeDomainRecords, alidns:DescribeSubDomainRecords, "
             "alidns:AddDomainRecord and alidns:UpdateDomainRecord";
    case OperatorCause::kKeyPair:
      return "Access key: the key pair is wrong or disabled; enable the key, or give an enabled "
             "pair in ALIBABA_CLOUD_ACCESS_KEY_ID and ALIBABA_CLOUD_ACCESS_KEY_SECRET (or the file "
             "named in KIRO_CREDENTIALS_FILE) and restart kiro";
    case OperatorCause::kZone:
      return "Zone: " + std::string(zone) +
             " is not in the account of this access key; use a key pair of the account that "
             "holds it, or build kiro for a zone of this account (KIRO_DOMAIN)";
  }
  return {};
}

bool HintDue(std::optional<int64_t> last_nanos, int64_t now_nanos) {
  return !last_nanos || now_nanos < *last_nanos || now_nanos - *last_nanos >= kHintIntervalNanos;
}

bool TellOperator(OperatorHints* hints, Logger& log, const Error& err, std::string_view zone) {
  const std::optional<OperatorCause> cause = OperatorCauseOf(err);
  if (!cause) return false;
  if (hints != nullptr && hints->Due(*cause)) log.Line(OperatorHintLine(*cause, zone));
  return true;
}

bool OperatorHints::Due(OperatorCause cause) {
  std::atomic<int64_t>& last = last_[static_cast<size_t>(cause)];
  const int64_t now = clock_.NowNanos();
  int64_t seen = last.load();
  while (HintDue(seen == kNever ? std::nullopt : std::optional<int64_t>(seen), now)) {
    if (last.compare_exchange_weak(seen, now)) return true;
  }
  return false;
}

}  // namespace kiro::records
