#include "records/dns_ops.h"

#include "dnsapi/api_client.h"
#include "dnsapi/api_request.h"
#include "dnsapi/dns_responses.h"

namespace kiro::records {

namespace {

DnsRec FromListed(const dnsapi::DomainRecord& r, const std::string& domain) {
  return DnsRec{.RecId = r.RecordId,
                .Type = r.Type,
                .RR = r.RR,
                .Val = r.Value,
                .Dom = domain,
                .Locked = r.Locked};
}

}  // namespace

bool LookupComplete(size_t page_records, size_t read, int64_t total_count, bool found_all) {
  return found_all || page_records < static_cast<size_t>(kListPageSize) ||
         static_cast<int64_t>(read) >= total_count;
}

Result<ZonePage> DnsList(const AccessKeyPair& keys, const std::string& domain,
                         const dnsapi::ApiRuntime& runtime, int64_t page) {
  dnsapi::ApiClient client(kRegionId, keys, runtime);
  dnsapi::ApiRequest request = dnsapi::NewApiRequest(dnsapi::kDescribeDomainRecords);
  request.SetParam("DomainName", domain);
  request.SetParam("PageSize", kListPageSize);
  if (page > 1) request.SetParam("PageNumber", page);
  dnsapi::DescribeDomainRecordsResponse response;
  if (Error err = client.Execute(request, response)) return err;
  ZonePage listed;
  listed.total_count = response.TotalCount;
  for (const dnsapi::DomainRecord& r : response.DomainRecords.Record) {
    listed.records.push_back(FromListed(r, domain));
  }
  return listed;
}

Result<std::vector<DnsRec>> DnsLookup(const AccessKeyPair& keys, const std::string& domain,
                                      const std::string& code, bool with_aaaa,
                                      const dnsapi::ApiRuntime& runtime) {
  dnsapi::ApiClient client(kRegionId, keys, runtime);
  const std::string name = code + "." + domain;
  std::vector<DnsRec> found;
  bool found_a = false;
  bool found_aaaa = false;
  size_t read = 0;
  for (int64_t page = 1;; ++page) {
    dnsapi::ApiRequest request = dnsapi::NewApiRequest(dnsapi::kDescribeSubDomainRecords);
    request.SetParam("SubDomain", name);
    if (!with_aaaa) request.SetParam("Type", kNodeRecordType);
    request.SetParam("PageSize", kListPageSize);
    if (page > 1) request.SetParam("PageNumber", page);
    dnsapi::DescribeSubDomainRecordsResponse response;
    if (Error err = client.Execute(request, response)) return err;
    const std::vector<dnsapi::DomainRecord>& listed = response.DomainRecords.Record;
    read += listed.size();
    for (const dnsapi::DomainRecord& r : listed) {
      if (r.RR != code) continue;
      const bool a = r.Type == kNodeRecordType;
      const bool aaaa = with_aaaa && r.Type == kNodeRecordType6;
      if (!a && !aaaa) continue;
      found_a = found_a || a;
      found_aaaa = found_aaaa || aaaa;
      found.push_back(FromListed(r, domain));
    }
    const bool found_all = found_a && (found_aaaa || !with_aaaa);
    if (LookupComplete(listed.size(), read, response.TotalCount, found_all)) return found;
  }
}

Result<std::string> DnsEndpoint(const AccessKeyPair& keys, const dnsapi::ApiRuntime& runtime) {
  dnsapi::ApiClient client(kRegionId, keys, runtime);
  return client.Endpoint(dnsapi::NewApiRequest(dnsapi::kDescribeDomainRecords));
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
