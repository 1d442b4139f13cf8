// The three record operations against the cloud DNS API: `DnsList`
// (DescribeDomainRecords), `DnsAddRec` (AddDomainRecord) and `DnsUpdate`
// (UpdateDomainRecord).
//
// Each is a thin layer over the API client: a fresh `ApiClient` for the
// region cn-hangzhou and the access key pair `keys`, the action's request
// with the record's fields as parameters (an empty field is not sent),
// `Execute`, and the answer mapped back onto node records. No state is kept
// between calls and no retry is made beyond the client's own. Errors are the
// client's, passed on unchanged; nothing is logged. Safe to call from several
// threads at once; `runtime` must outlive the call.
#ifndef KIRO_RECORDS_DNS_OPS_H_
#define KIRO_RECORDS_DNS_OPS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/access_key_pair.h"
#include "base/error.h"
#include "base/result.h"
#include "dnsapi/api_runtime.h"
#include "records/dns_rec.h"

namespace kiro::records {

inline constexpr char kRegionId[] = "cn-hangzhou";
// Records asked for per page of a listing.
inline constexpr int64_t kListPageSize = 100;

// Every record of the zone `domain`, of every type, in the service's order,
// each with `Dom` set to `domain`. The zone is read page by page (PageNumber
// 1, 2, ...) until TotalCount records have been read, so a zone of more than
// one page is listed whole. On failure no list is given, whatever pages had
// been read.
Result<std::vector<DnsRec>> DnsList(const AccessKeyPair& keys, const std::string& domain,
                                    const dnsapi::ApiRuntime& runtime);

// Whether a listing is complete after a page of `page_records` records, with
// `read` records read in all and the zone counting `total_count`. A page
// shorter than asked for is the last one even when the count says otherwise
// (records deleted while paging), so a listing always ends.
bool ListingComplete(size_t page_records, size_t read, int64_t total_count);

// Creates `rec` (DomainName from Dom, RR, Type, Value from Val). On success
// sets `rec.RecId` to the new record's ID; on failure leaves `rec` unchanged.
Error DnsAddRec(const AccessKeyPair& keys, DnsRec& rec, const dnsapi::ApiRuntime& runtime);

// Sets the record `rec.RecId` (RecordId) to `rec`'s RR, Type and Val (Value).
// `Dom` is not sent and the answer is not examined.
Error DnsUpdate(const AccessKeyPair& keys, const DnsRec& rec, const dnsapi::ApiRuntime& runtime);

}  // namespace kiro::records

#endif  // KIRO_RECORDS_DNS_OPS_H_
