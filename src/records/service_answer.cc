#include "records/service_answer.h"

#include <string_view>

#include "dnsapi/api_response.h"

namespace kiro::records {

namespace {

struct CodeAnswer {
  std::string_view code;
  ServiceAnswer answer;
};

constexpr CodeAnswer kAnswers[] = {
    {"DomainRecordDuplicate", ServiceAnswer::kDuplicate},
    {"DomainRecordConflict", ServiceAnswer::kConflict},
    {"LastOperationNotFinished", ServiceAnswer::kBusy},
    {"DomainRecordLocked", ServiceAnswer::kLocked},
    {"Forbidden.RecordLocked", ServiceAnswer::kLocked},
    {"Forbidden.DomainLocked", ServiceAnswer::kLocked},
};

struct CodeCause {
  std::string_view code;
  OperatorCause cause;
};

constexpr CodeCause kCauses[] = {
    {"Forbidden.RAM", OperatorCause::kPermission},
    {"Forbidden", OperatorCause::kPermission},
    {"InvalidAccessKeyId.NotFound", OperatorCause::kKeyPair},
    {"InvalidAccessKeyId.Inactive", OperatorCause::kKeyPair},
    {"SignatureDoesNotMatch", OperatorCause::kKeyPair},
    {"IncorrectDomainUser", OperatorCause::kZone},
    {"InvalidDomainName.NoExist", OperatorCause::kZone},
};

}  // namespace

std::optional<OperatorCause> OperatorCauseOf(const Error& err) {
  if (err.kind() != Error::Kind::kApiServer) return std::nullopt;
  const Error::ServerFields& server = err.server();
  // The service answers an unknown key ID with 404 or 400; another status
  // with that code is not its answer.
  if (server.code == "InvalidAccessKeyId.NotFound" && server.status != 400 &&
      server.status != 404) {
    return std::nullopt;
  }
  for (const CodeCause& c : kCauses) {
    if (server.code == c.code) return c.cause;
  }
  return std::nullopt;
}

ServiceAnswer ClassifyAnswer(const Error& err) {
  if (err.kind() != Error::Kind::kApiServer) return ServiceAnswer::kOther;
  if (dnsapi::IsThrottled(err)) return ServiceAnswer::kThrottled;
  for (const CodeAnswer& a : kAnswers) {
    if (err.server().code == a.code) return a.answer;
  }
  return OperatorCauseOf(err) ? ServiceAnswer::kOperator : ServiceAnswer::kOther;
}

Error RetryWhileBusy(platform::Sleeper& sleeper, const std::function<Error()>& call) {
  Error err = call();
  for (int attempt = 1; attempt < kBusyAttempts && ClassifyAnswer(err) == ServiceAnswer::kBusy;
       ++attempt) {
    sleeper.Sleep(kBusyPauseNanos);
    err = call();
  }
  return err;
}

std::string LockedLine(std::string_view name, std::string_view code) {
  std::string line(name);
  line.append(" is locked at the DNS service");
  if (!code.empty()) line.append(" (").append(code).append(")");
  return line.append(": left as it is until it is unlocked");
}

}  // namespace kiro::records
