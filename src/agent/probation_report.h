// What a new build on probation must show (selfupdate/probation.h): the
// probes and the record operations, wrapped to tell it of each probe that
// gave an address and each API call that succeeded. Thread-safe as the
// wrapped probe and service are.
#ifndef KIRO_AGENT_PROBATION_REPORT_H_
#define KIRO_AGENT_PROBATION_REPORT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "address/ip_checker.h"
#include "records/record_service.h"
#include "selfupdate/probation.h"

namespace kiro {

// `probe`, telling `probation` of every answer with an address.
address::Probe ProbationProbe(address::Probe probe, selfupdate::Probation& probation);

// The record operations of `inner`, telling `probation` of every call the
// service answered with success.
class ProbationRecordService : public records::RecordService {
 public:
  ProbationRecordService(records::RecordService& inner, selfupdate::Probation& probation)
      : inner_(inner), probation_(probation) {}

  Result<records::ZonePage> DnsList(const std::string& domain, int64_t page) override;
  Result<std::vector<records::DnsRec>> DnsLookup(const std::string& domain, const std::string& code,
                                                 bool with_aaaa) override;
  Error DnsAddRec(records::DnsRec& rec) override;
  Error DnsUpdate(const records::DnsRec& rec) override;

 private:
  void Outcome(bool ok);

  records::RecordService& inner_;
  selfupdate::Probation& probation_;
};

}  // namespace kiro

#endif  // KIRO_AGENT_PROBATION_REPORT_H_
