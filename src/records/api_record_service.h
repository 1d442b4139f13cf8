// The record operations of the agent: the cloud DNS API with the configured
// access key pair (dns_ops.h). The pair stays inside this object; it is never
// logged.
#ifndef KIRO_RECORDS_API_RECORD_SERVICE_H_
#define KIRO_RECORDS_API_RECORD_SERVICE_H_

#include <string>
#include <vector>

#include "base/access_key_pair.h"
#include "dnsapi/api_runtime.h"
#include "records/record_service.h"

namespace kiro::records {

class ApiRecordService : public RecordService {
 public:
  // `runtime` is not owned and must outlive the service.
  ApiRecordService(AccessKeyPair keys, const dnsapi::ApiRuntime& runtime);

  Result<ZonePage> DnsList(const std::string& domain, int64_t page) override;
  Result<std::vector<DnsRec>> DnsLookup(const std::string& domain, const std::string& code,
                                        bool with_aaaa) override;
  Error DnsAddRec(DnsRec& rec) override;
  Error DnsUpdate(const DnsRec& rec) override;

 private:
  const AccessKeyPair keys_;
  const dnsapi::ApiRuntime& runtime_;
};

}  // namespace kiro::records

#endif  // KIRO_RECORDS_API_RECORD_SERVICE_H_
