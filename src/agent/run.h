// Starting the agent's tasks once the settings are final.
#ifndef KIRO_AGENT_RUN_H_
#define KIRO_AGENT_RUN_H_

#include <string>

#include "agent/credentials.h"
#include "agent/settings.h"

namespace kiro {

// Reads the start-up overrides from the environment, starts the self-updater
// (with -u), arms the readiness signal, starts the record synchroniser and
// the address checker, and runs the record updater on the calling thread.
// `program` is the name the process was started by. Returns the exit status
// should the updater ever return.
int RunAgent(const Settings& settings, const AccessKeyPair& keys, const std::string& program);

// Reads the start-up overrides from the environment and runs one round
// (-once) on the calling thread. Returns the exit status.
int RunOnceAgent(const Settings& settings, const AccessKeyPair& keys);

}  // namespace kiro

#endif  // KIRO_AGENT_RUN_H_
