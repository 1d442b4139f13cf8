// What the record tasks do with a call the DNS service refused: the
// service's everyday answers sorted by the action each calls for.
#ifndef KIRO_RECORDS_SERVICE_ANSWER_H_
#define KIRO_RECORDS_SERVICE_ANSWER_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/clock.h"

namespace kiro::records {

enum class ServiceAnswer {
  // Anything else (network failures, 5xx, malformed answers...): the
  // caller's back-off and retry.
  kOther,
  // DomainRecordDuplicate: the record already holds the value. An update
  // counts as done; an add means the record exists. Never retried.
  kDuplicate,
  // DomainRecordConflict: the name holds a record the new one cannot sit
  // beside (a CNAME). Not retried within the pass; tried at the next.
  kConflict,
  // LastOperationNotFinished: the record's previous change is still in
  // progress. Sent again after kBusyPauseNanos, within the call's bounded
  // effort.
  kBusy,
  // DomainRecordLocked, Forbidden.RecordLocked, Forbidden.DomainLocked: the
  // record or its zone is locked. Never sent for update again while locked.
  kLocked,
  // Only the operator can mend it; OperatorCauseOf says what to mend.
  kOperator,
  // The service's rate limit (dnsapi::IsThrottled): never retried at once.
  kThrottled,
};

// What only the operator can mend.
enum class OperatorCause {
  // The key may not call the action: Forbidden.RAM, Forbidden.
  kPermission,
  // The key pair is wrong or disabled: InvalidAccessKeyId.NotFound (status
  // 400 or 404), InvalidAccessKeyId.Inactive, SignatureDoesNotMatch.
  kKeyPair,
  // The zone is not in the key's account: IncorrectDomainUser,
  // InvalidDomainName.NoExist.
  kZone,
};

// The pause before a call refused as busy is sent again, and how often in
// all such a call is sent.
inline constexpr int64_t kBusyPauseNanos = 3 * platform::kNanosPerSecond;
inline constexpr int kBusyAttempts = 3;

// The answer `err` stands for. Only the service's errors (Kind::kApiServer)
// are told apart by their code; every other error is kOther.
ServiceAnswer ClassifyAnswer(const Error& err);

// The cause of an operator refusal; nullopt when `err` is none
// (ClassifyAnswer(err) != kOperator).
std::optional<OperatorCause> OperatorCauseOf(const Error& err);

// Makes `call` and, while the service answers it busy, makes it again after
// kBusyPauseNanos, kBusyAttempts times in all; gives the last outcome.
Error RetryWhileBusy(platform::Sleeper& sleeper, const std::function<Error()>& call);

// The one line for a record that the service keeps locked: `name`, and the
// refusal's code when there was one (empty: the listing showed the lock).
std::string LockedLine(std::string_view name, std::string_view code);

}  // namespace kiro::records

#endif  // KIRO_RECORDS_SERVICE_ANSWER_H_
