// The three record operations as the synchroniser and the updater see them.
// The agent's implementation (api_record_service.h) calls the cloud DNS API
// with the configured access key pair; tests hand the tasks a fake zone.
//
// Contract, shared by every implementation: errors are returned, never
// logged, and an operation that fails has no other effect. Implementations
// must be safe to call from several tasks at once.
#ifndef KIRO_RECORDS_RECORD_SERVICE_H_
#define KIRO_RECORDS_RECORD_SERVICE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "records/dns_rec.h"

namespace kiro::records {

// One page of a zone's listing and the number of records the zone holds.
struct ZonePage {
  std::vector<DnsRec> records;
  int64_t total_count = 0;
};

class RecordService {
 public:
  virtual ~RecordService() = default;

  // Page `page` (1, 2, ...; up to 100 records each) of the zone `domain`, of
  // every type, in the service's order, each with `Dom` set to `domain`, and
  // the zone's record count. Empty, not an error, for a zone without records
  // or a page past its end.
  virtual Result<ZonePage> DnsList(const std::string& domain, int64_t page) = 0;

  // The A records of the node `code` in the zone `domain` (host record
  // exactly `code`), and its AAAA records too when `with_aaaa`, in the
  // service's order, each with `Dom` set to `domain`. Costs one call
  // whatever the zone's size.
  virtual Result<std::vector<DnsRec>> DnsLookup(const std::string& domain, const std::string& code,
                                                bool with_aaaa) = 0;

  // Creates `rec` in its zone. On success sets `rec.RecId` to the new ID and
  // changes nothing else; on failure leaves `rec` as it was.
  virtual Error DnsAddRec(DnsRec& rec) = 0;

  // Sets the record `rec.RecId` to `rec`'s RR, Type and Val.
  virtual Error DnsUpdate(const DnsRec& rec) = 0;
};

}  // namespace kiro::records

#endif  // KIRO_RECORDS_RECORD_SERVICE_H_
