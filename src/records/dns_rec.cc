#include "records/dns_rec.h"

namespace kiro::records {

std::string DnsRec::String() const {
  return RR + "." + Dom + "[" + RecId + "," + Type + "]:" + Val;
}

}  // namespace kiro::records
