// The response records of the three DNS actions the agent uses. Field names
// are the JSON keys of the answers, letter case and all; every field starts
// empty (or zero, or false) and stays so when its key is missing.
#ifndef KIRO_DNSAPI_DNS_RESPONSES_H_
#define KIRO_DNSAPI_DNS_RESPONSES_H_

#include <string>
#include <string_view>
#include <vector>

#include "dnsapi/api_response.h"
#include "dnsapi/lenient_json.h"

namespace kiro::dnsapi {

// One record of a zone listing.
struct DomainRecord : JsonRecord {
  std::string Value;
  int TTL = 0;
  std::string Remark;
  std::string DomainName;
  std::string RR;
  int Priority = 0;
  std::string RecordId;
  std::string Status;
  bool Locked = false;
  int Weight = 0;
  std::string Line;
  std::string Type;

  std::string_view JsonName() const override { return "DomainRecord"; }
  void VisitFields(FieldVisitor& visitor) override;
};

// The "DomainRecords" object of a listing.
struct DomainRecordList : JsonRecord {
  std::vector<DomainRecord> Record;

  std::string_view JsonName() const override { return "DomainRecordList"; }
  void VisitFields(FieldVisitor& visitor) override;
};

// DescribeDomainRecords.
struct DescribeDomainRecordsResponse : ResponseRecord {
  std::string RequestId;
  int TotalCount = 0;
  int PageNumber = 0;
  int PageSize = 0;
  DomainRecordList DomainRecords;

  std::string_view JsonName() const override { return "DescribeDomainRecordsResponse"; }
  void VisitFields(FieldVisitor& visitor) override;
};

// DescribeSubDomainRecords: the same fields as a listing.
struct DescribeSubDomainRecordsResponse : DescribeDomainRecordsResponse {
  std::string_view JsonName() const override { return "DescribeSubDomainRecordsResponse"; }
};

// AddDomainRecord.
struct AddDomainRecordResponse : ResponseRecord {
  std::string RequestId;
  std::string RecordId;

  std::string_view JsonName() const override { return "AddDomainRecordResponse"; }
  void VisitFields(FieldVisitor& visitor) override;
};

// UpdateDomainRecord.
struct UpdateDomainRecordResponse : ResponseRecord {
  std::string RequestId;
  std::string RecordId;

  std::string_view JsonName() const override { return "UpdateDomainRecordResponse"; }
  void VisitFields(FieldVisitor& visitor) override;
};

}  // namespace kiro::dnsapi

#endif  // KIRO_DNSAPI_DNS_RESPONSES_H_
