// The address checker task (`StartIpChecker`): asks the IP-echo URLs in turn
// for the machine's public address, logs every new address and hands every
// address it learns to the record updater through the address channel. The
// log shows each URL without its user information (UrlForLog in base/url.h).
//
// Rotation: a success keeps asking the same URL after one pause; a failure
// moves on to the next URL of the ring at once, until more failures in a row
// than there are URLs have been seen, then pauses after each failure.
//
// The checker is used by the one thread that runs it, and never waits for
// others: it hands each address over with SendLatest, so an address the
// updater has not taken yet (the updater being inside an API call) is
// replaced by the newer one, and probing goes on at its own pace.
#ifndef KIRO_ADDRESS_IP_CHECKER_H_
#define KIRO_ADDRESS_IP_CHECKER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/channel.h"
#include "base/logger.h"
#include "base/result.h"
#include "platform/clock.h"

namespace kiro::address {

// One probe of one URL: the address text, or the error to log.
using Probe = std::function<Result<std::string>(const std::string& url)>;

class IpChecker {
 public:
  // `urls` is split at every comma, blanks and empty parts kept (an empty
  // text is one empty URL). The pause is `delay_secs` seconds; zero or less
  // means no pause. Sleeper, logger and channel are not owned and must
  // outlive the checker. `name` names the task in its start and end lines
  // (the IPv6 checker's is "IpChecker6").
  IpChecker(std::string_view urls, int32_t delay_secs, Probe probe, platform::Sleeper& sleeper,
            Logger& log, Channel<std::string>& ch, std::string name = "IpChecker");

  // Logs the start, then steps for as long as the channel is open, which in
  // the agent is for ever; logs the end if it ever comes.
  void Run();

  // One probe and everything that follows it: the log line, the hand-over,
  // the pause and the move to the next URL. False once the channel is closed.
  bool Step();

 private:
  const std::vector<std::string> urlsring_;
  size_t current_ = 0;  // position in urlsring_
  std::string myip_;
  int64_t retrytimes_ = 0;
  const int64_t delay_;  // nanoseconds
  const Probe probe_;
  platform::Sleeper& sleeper_;
  Logger& log_;
  Channel<std::string>& ch_;
  const std::string name_;
};

// The task body: a checker of `urls` run until the channel closes, which in
// the agent never happens. Nothing is owned; all must outlive the task.
void StartIpChecker(std::string_view urls, int32_t delay_secs, Probe probe,
                    platform::Sleeper& sleeper, Logger& log, Channel<std::string>& ch,
                    std::string name = "IpChecker");

}  // namespace kiro::address

#endif  // KIRO_ADDRESS_IP_CHECKER_H_
