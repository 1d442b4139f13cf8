#include "dnsapi/dns_responses.h"

namespace kiro::dnsapi {

void DomainRecord::VisitFields(FieldVisitor& visitor) {
  visitor.Field("Value", &Value);
  visitor.Field("TTL", &TTL);
  visitor.Field("Remark", &Remark);
  visitor.Field("DomainName", &DomainName);
  visitor.Field("RR", &RR);
  visitor.Field("Priority", &Priority);
  visitor.Field("RecordId", &RecordId);
  visitor.Field("Status", &Status);
  visitor.Field("Locked", &Locked);
  visitor.Field("Weight", &Weight);
  visitor.Field("Line", &Line);
  visitor.Field("Type", &Type);
}

void DomainRecordList::VisitFields(FieldVisitor& visitor) { visitor.Field("Record", &Record); }

void DescribeDomainRecordsResponse::VisitFields(FieldVisitor& visitor) {
  visitor.Field("RequestId", &RequestId);
  visitor.Field("TotalCount", &TotalCount);
  visitor.Field("PageNumber", &PageNumber);
  visitor.Field("PageSize", &PageSize);
  visitor.Field("DomainRecords", &DomainRecords);
}

void AddDomainRecordResponse::VisitFields(FieldVisitor& visitor) {
  visitor.Field("RequestId", &RequestId);
  visitor.Field("RecordId", &RecordId);
}

void UpdateDomainRecordResponse::VisitFields(FieldVisitor& visitor) {
  visitor.Field("RequestId", &RequestId);
  visitor.Field("RecordId", &RecordId);
}

}  // namespace kiro::dnsapi
