#include "records/api_record_service.h"

#include <utility>

#include "records/dns_ops.h"

namespace kiro::records {

ApiRecordService::ApiRecordService(AccessKeyPair keys, const dnsapi::ApiRuntime& runtime)
    : keys_(std::move(keys)), runtime_(runtime) {}

Result<ZonePage> ApiRecordService::DnsList(const std::string& domain, int64_t page) {
  return records::DnsList(keys_, domain, runtime_, page);
}

Result<std::vector<DnsRec>> ApiRecordService::DnsLookup(const std::string& domain,
                                                        const std::string& code, bool with_aaaa) {
  return records::DnsLookup(keys_, domain, code, with_aaaa, runtime_);
}

Error ApiRecordService::DnsAddRec(DnsRec& rec) { return records::DnsAddRec(keys_, rec, runtime_); }

Error ApiRecordService::DnsUpdate(const DnsRec& rec) {
  return records::DnsUpdate(keys_, rec, runtime_);
}

}  // namespace kiro::records
