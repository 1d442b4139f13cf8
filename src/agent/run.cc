#include "agent/run.h"

namespace kiro {

int RunAgent(const Settings&, const AccessKeyPair&, const std::string&) { return 0; }

}  // namespace kiro
