// The node record: the agent's picture of one DNS record in the zone.
#ifndef KIRO_RECORDS_DNS_REC_H_
#define KIRO_RECORDS_DNS_REC_H_

#include <string>

namespace kiro::records {

struct DnsRec {
  std::string RecId{};  // ID given by the DNS service; empty until the record is created
  std::string Type{};   // record type, such as "A"
  std::string RR{};     // host record: the name left of the zone; the node code
  std::string Val{};    // value; the address in its canonical text form
  std::string Dom{};    // the zone the record belongs to
  bool Locked = false;  // locked by the service: it refuses every update while so

  // The form the log shows: "RR.Dom[RecId,Type]:Val".
  std::string String() const;

  bool operator==(const DnsRec&) const = default;
};

// The types of the records the agent creates and keeps pointed at its
// addresses: the A records always, the AAAA records with dual stack.
inline constexpr const char* kNodeRecordType = "A";
inline constexpr const char* kNodeRecordType6 = "AAAA";

}  // namespace kiro::records

#endif  // KIRO_RECORDS_DNS_REC_H_
