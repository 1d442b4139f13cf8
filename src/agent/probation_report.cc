#include "agent/probation_report.h"

#include <utility>

namespace kiro {

address::Probe ProbationProbe(address::Probe probe, selfupdate::Probation& probation) {
  return [probe = std::move(probe), &probation](const std::string& url) {
    Result<std::string> probed = probe(url);
    if (probed.ok() && !probed.value().empty()) probation.ProbeAnswered();
    return probed;
  };
}

void ProbationRecordService::Outcome(bool ok) {
  if (ok) probation_.ApiCallSucceeded();
}

Result<records::ZonePage> ProbationRecordService::DnsList(const std::string& domain, int64_t page) {
  Result<records::ZonePage> listed = inner_.DnsList(domain, page);
  Outcome(listed.ok());
  return listed;
}

Result<std::vector<records::DnsRec>> ProbationRecordService::DnsLookup(const std::string& domain,
                                                                       const std::string& code,
                                                                       bool with_aaaa) {
  Result<std::vector<records::DnsRec>> found = inner_.DnsLookup(domain, code, with_aaaa);
  Outcome(found.ok());
  return found;
}

Error ProbationRecordService::DnsAddRec(records::DnsRec& rec) {
  Error err = inner_.DnsAddRec(rec);
  Outcome(err.ok());
  return err;
}

Error ProbationRecordService::DnsUpdate(const records::DnsRec& rec) {
  Error err = inner_.DnsUpdate(rec);
  Outcome(err.ok());
  return err;
}

}  // namespace kiro
