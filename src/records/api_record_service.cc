#include "records/api_record_service.h"

#include <utility>

#include "records/dns_ops.h"

namespace kiro::records {

ApiRecordService::ApiRecordService(std::string ak, std::string sk,
                                   const dnsapi::ApiRuntime& runtime)
    : ak_(std::move(ak)), sk_(std::move(sk)), runtime_(runtime) {}

Result<std::vector<DnsRec>> ApiRecordService::DnsList(const std::string& domain) {
  return records::DnsList(ak_, sk_, domain, runtime_);
}

Error ApiRecordService::DnsAddRec(DnsRec& rec) {
  return records::DnsAddRec(ak_, sk_, rec, runtime_);
}

Error ApiRecordService::DnsUpdate(const DnsRec& rec) {
  return records::DnsUpdate(ak_, sk_, rec, runtime_);
}

}  // namespace kiro::records
