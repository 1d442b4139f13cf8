// The access key pair: from the environment variables
// ALIBABA_CLOUD_ACCESS_KEY_ID and ALIBABA_CLOUD_ACCESS_KEY_SECRET, or from the
// file named by KIRO_CREDENTIALS_FILE with the lines "access_key_id=..." and
// "access_key_secret=...", as read at start (start_config.h). A value set in
// the environment wins over the file's. Neither value is ever printed or
// logged; the pair goes to what signs requests and nowhere else.
#ifndef KIRO_AGENT_CREDENTIALS_H_
#define KIRO_AGENT_CREDENTIALS_H_

#include <string>

#include "agent/start_config.h"
#include "base/access_key_pair.h"
#include "base/result.h"

namespace kiro {

// The pair, or an error whose text is the one line to show the user (it
// names what to set; it never holds a value).
Result<AccessKeyPair> LoadAccessKeyPair(const StartVariables& vars);

}  // namespace kiro

#endif  // KIRO_AGENT_CREDENTIALS_H_
