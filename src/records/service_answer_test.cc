#include "records/service_answer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kiro::records {
namespace {

Error Refusal(int status, std::string code) {
  return Error::ApiServer({.status = status,
                           .request_id = "R",
                           .code = std::move(code),
                           .recommend = "",
                           .message = "refused"});
}

// Every answer the record tasks act on, by code and status, and the near
// misses that must stay ordinary failures.
TEST(ServiceAnswer, ClassifiesTheServicesRefusals) {
  using A = ServiceAnswer;
  using C = OperatorCause;
  struct Case {
    int status;
    const char* code;
    ServiceAnswer answer;
    std::optional<OperatorCause> cause;
  };
  const Case cases[] = {
      {400, "DomainRecordDuplicate", A::kDuplicate, std::nullopt},
      {400, "DomainRecordConflict", A::kConflict, std::nullopt},
      {400, "LastOperationNotFinished", A::kBusy, std::nullopt},
      {400, "DomainRecordLocked", A::kLocked, std::nullopt},
      {403, "Forbidden.RecordLocked", A::kLocked, std::nullopt},
      {403, "Forbidden.DomainLocked", A::kLocked, std::nullopt},
      {403, "Forbidden.RAM", A::kOperator, C::kPermission},
      {403, "Forbidden", A::kOperator, C::kPermission},
      {404, "InvalidAccessKeyId.NotFound", A::kOperator, C::kKeyPair},
      {400, "InvalidAccessKeyId.NotFound", A::kOperator, C::kKeyPair},
      {400, "InvalidAccessKeyId.Inactive", A::kOperator, C::kKeyPair},
      {400, "SignatureDoesNotMatch", A::kOperator, C::kKeyPair},
      {400, "IncorrectDomainUser", A::kOperator, C::kZone},
      {400, "InvalidDomainName.NoExist", A::kOperator, C::kZone},
      {400, "Throttling.User", A::kThrottled, std::nullopt},
      {503, "Throttling", A::kThrottled, std::nullopt},
      // Ordinary failures: retried by the caller's back-off.
      {500, "InvalidAccessKeyId.NotFound", A::kOther, std::nullopt},
      {400, "InvalidTimeStamp.Expired", A::kOther, std::nullopt},
      {400, "SignatureNonceUsed", A::kOther, std::nullopt},
      {400, "IncompleteSignature", A::kOther, std::nullopt},
      {400, "DomainRecordNotBelongToUser", A::kOther, std::nullopt},
      {503, "ServiceUnavailable", A::kOther, std::nullopt},
      {500, "", A::kOther, std::nullopt},
      // Codes match exactly, in their letter case.
      {400, "domainrecordduplicate", A::kOther, std::nullopt},
      {403, "Forbidden.Other", A::kOther, std::nullopt},
      {403, "Forbidden.RAM ", A::kOther, std::nullopt},
  };
  for (const Case& c : cases) {
    const Error err = Refusal(c.status, c.code);
    EXPECT_EQ(ClassifyAnswer(err), c.answer) << c.status << " " << c.code;
    EXPECT_EQ(OperatorCauseOf(err), c.cause) << c.status << " " << c.code;
  }
}

// Only the service's own answers count: a client-side failure that carries
// a service code, a plain error and no error at all are ordinary.
TEST(ServiceAnswer, OnlyServerErrorsAreTold) {
  for (const Error& err : {Error::ApiClient("DomainRecordDuplicate", "x"),
                           Error::ApiClient("", "Forbidden.RAM", Refusal(403, "Forbidden.RAM")),
                           Error::Plain("Forbidden"), Error()}) {
    EXPECT_EQ(ClassifyAnswer(err), ServiceAnswer::kOther) << err.Text();
    EXPECT_EQ(OperatorCauseOf(err), std::nullopt) << err.Text();
  }
}

}  // namespace
}  // namespace kiro::records
