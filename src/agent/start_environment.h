// The environment the agent runs with: every variable it reads, read here
// once, when the process starts. Tasks get this snapshot from `main`; nothing
// else reads the process environment, so a variable some code looks up must
// be listed in start_environment.cc or it reads as unset.
#ifndef KIRO_AGENT_START_ENVIRONMENT_H_
#define KIRO_AGENT_START_ENVIRONMENT_H_

#include "base/environment.h"

namespace kiro {

// The listed variables that are set in the process environment, with their
// values as UTF-8.
Environment ReadStartEnvironment();

}  // namespace kiro

#endif  // KIRO_AGENT_START_ENVIRONMENT_H_
