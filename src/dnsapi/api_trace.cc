#include "dnsapi/api_trace.h"

#include "base/key_id_mask.h"
#include "base/text.h"

namespace kiro::dnsapi {

bool TraceSwitchFromDebug(const std::optional<std::string>& debug) {
  if (!debug) return false;
  for (const std::string& item : Split(*debug, ',')) {
    if (item == "sdk") return true;
  }
  return false;
}

void ApiTrace::Line(std::string_view text) const {
  if (!on_) return;
  std::string line = MaskAccessKeyIds(text);
  line.push_back('\n');
  sink_.Write(line);
}

}  // namespace kiro::dnsapi
