#include "records/dns_rec_table.h"

#include <algorithm>

#include "base/text.h"

namespace kiro::records {

DnsRecMap* MapFor(DnsRecTable& table, std::string_view type) {
  if (type == kNodeRecordType) return &table.dnsRecMap;
  if (type == kNodeRecordType6) return &table.dnsRecMap6;
  return nullptr;
}

std::vector<std::string> NodeCodes(std::string_view nid) {
  std::vector<std::string> codes;
  for (const std::string& part : Split(nid, ',')) {
    const std::string_view code = TrimUnicodeSpace(part);
    if (code.empty() || std::find(codes.begin(), codes.end(), code) != codes.end()) continue;
    codes.emplace_back(code);
  }
  return codes;
}

}  // namespace kiro::records
