// The access key pair of the account that owns the zone. The secret only keys
// request signatures: it is never printed, logged or sent.
#ifndef KIRO_BASE_ACCESS_KEY_PAIR_H_
#define KIRO_BASE_ACCESS_KEY_PAIR_H_

#include <string>

namespace kiro {

struct AccessKeyPair {
  std::string id;
  std::string secret;
};

}  // namespace kiro

#endif  // KIRO_BASE_ACCESS_KEY_PAIR_H_
