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
#include "records/record_service.h"

namespace kiro::records {

inline constexpr char kRegionId[] = "cn-hangzhou";
// Records asked for per page of a listing.
inline constexpr int64_t kListPageSize = 100;

// Page `page` of the zone `domain`: PageSize 100, and PageNumber beyond the
// first page only (the first is asked for without one), so the service
// answers up to 100 records, of every type, in its order, each with `Dom`
// set to `domain`; and the zone's TotalCount.
Result<ZonePage> DnsList(const AccessKeyPair& keys, const std::string& domain,
                         const dnsapi::ApiRuntime& runtime, int64_t page = 1);

// The A records whose host record is exactly `code`, by
// DescribeSubDomainRecords (SubDomain "<code>.<domain>", Type "A", PageSize
// 100); `with_aaaa` sends no Type and keeps the AAAA records too, so that
// both families cost the one call. The service matches the host loosely
// ("pi" also finds "rpi" and "pi.lab"), so host record and type are matched
// here again. One call, unless more than a page of loose matches hides a
// record: then further pages are read until every type asked for shows or
// the matches end.
Result<std::vector<DnsRec>> DnsLookup(const AccessKeyPair& keys, const std::string& domain,
                                      const std::string& code, bool with_aaaa,
                                      const dnsapi::ApiRuntime& runtime);

// Whether a lookup is done after a page of `page_records` records, with
// `read` records read in all, the service counting `total_count`, and
// `found_all` telling whether an exact match of every type asked for has
// shown. A page shorter than asked for is the last one even when the count
// says otherwise, so a lookup always ends.
bool LookupComplete(size_t page_records, size_t read, int64_t total_count, bool found_all);

// The host the record operations' requests go to, resolved once as their
// calls resolve it: the endpoint-location service (its answer kept in the
// process's location cache for the calls that follow), else the compiled
// endpoint table. Sends at most the location request, never a DNS action.
Result<std::string> DnsEndpoint(const AccessKeyPair& keys, const dnsapi::ApiRuntime& runtime);

// Creates `rec` (DomainName from Dom, RR, Type, Value from Val). On success
// sets `rec.RecId` to the new record's ID; on failure leaves `rec` unchanged.
Error DnsAddRec(const AccessKeyPair& keys, DnsRec& rec, const dnsapi::ApiRuntime& runtime);

// Sets the record `rec.RecId` (RecordId) to `rec`'s RR, Type and Val (Value).
// `Dom` is not sent and the answer is not examined.
Error DnsUpdate(const AccessKeyPair& keys, const DnsRec& rec, const dnsapi::ApiRuntime& runtime);

}  // namespace kiro::records

#endif  // KIRO_RECORDS_DNS_OPS_H_
