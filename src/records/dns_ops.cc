#include "records/dns_ops.h"

#include "dnsapi/api_client.h"
#include "dnsapi/api_request.h"
#include "dnsapi/dns_responses.h"

namespace kiro::records {

bool ListingComplete(size_t page_records, size_t read, int64_t total_count) {
  return page_records < static_cast<size_t>(kListPageSize) ||
         static_cast<int64_t>(read) >= total_count;
}

Result<std::vector<DnsRec>> DnsList(const AccessKeyPair& keys, const std::string& domain,
                                    const dnsapi::ApiRuntime& runtime) {
  dnsapi::ApiClient client(kRegionId, keys, runtime);
  std::vector<DnsRec> records;
  for (int64_t page = 1;; ++page) {
    dnsapi::ApiRequest request = dnsapi::NewApiRequest(dnsapi::kDescribeDomainRecords);
    request.SetParam("DomainName", domain);
    request.SetParam("PageSize", kListPageSize);
    request.SetParam("PageNumber", page);
    dnsapi::DescribeDomainRecordsResponse response;
    if (Error err = client.Execute(request, response)) return err;
    const std::vector<dnsapi::DomainRecord>& listed = response.DomainRecords.Record;
    for (const dnsapi::DomainRecord& r : listed) {
      records.push_back(
          DnsRec{.RecId = r.RecordId, .Type = r.Type, .RR = r.RR, .Val = r.Value, .Dom = domain});
    }
    if (ListingComplete(listed.size(), records.size(), response.TotalCount)) return records;
  }
}

Error DnsAddRec(const AccessKeyPair& keys, DnsRec& rec, const dnsapi::ApiRuntime& runtime) {
  dnsapi::ApiClient client(kRegionId, keys, runtime);
  dnsapi::ApiRequest request = dnsapi::NewApiRequest(dnsapi::kAddDomainRecord);
  request.SetParam("DomainName", rec.Dom);
  request.SetParam("RR", rec.RR);
  request.SetParam("Type", rec.Type);
  request.SetParam("Value", rec.Val);
  dnsapi::AddDomainRecordResponse response;
  if (Error err = client.Execute(request, response)) return err;
  rec.RecId = response.RecordId;
  return Error();
}

Error DnsUpdate(const AccessKeyPair& keys, const DnsRec& rec, const dnsapi::ApiRuntime& runtime) {
  dnsapi::ApiClient client(kRegionId, keys, runtime);
  dnsapi::ApiRequest request = dnsapi::NewApiRequest(dnsapi::kUpdateDomainRecord);
  request.SetParam("RecordId", rec.RecId);
  request.SetParam("RR", rec.RR);
  request.SetParam("Type", rec.Type);
  request.SetParam("Value", rec.Val);
  dnsapi::UpdateDomainRecordResponse response;
  return client.Execute(request, response);
}

}  // namespace kiro::records
