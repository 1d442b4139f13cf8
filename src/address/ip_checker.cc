#include "address/ip_checker.h"

#include <utility>

#include "base/text.h"
#include "base/url.h"

namespace kiro::address {

IpChecker::IpChecker(std::string_view urls, int32_t delay_secs, Probe probe,
                     platform::Sleeper& sleeper, Logger& log, Channel<std::string>& ch,
                     std::string name)
    : urlsring_(Split(urls, ',')),
      delay_(int64_t{delay_secs} * platform::kNanosPerSecond),
      probe_(std::move(probe)),
      sleeper_(sleeper),
      log_(log),
      ch_(ch),
      name_(std::move(name)) {}

void IpChecker::Run() {
  log_.Print({"Start " + name_ + "..."});
  // Logged on every way out of the loop.
  struct FinishLine {
    Logger& log;
    const std::string& name;
    ~FinishLine() { log.Print({"Finish " + name + "!"}); }
  } finish{log_, name_};
  while (Step()) {
  }
}

bool IpChecker::Step() {
  const std::string& url = urlsring_[current_];
  Result<std::string> probed = probe_(url);
  if (probed.ok() && !probed.value().empty()) {
    std::string& ip = probed.value();
    if (ip != myip_) log_.Print({UrlForLog(url), ip});
    if (!ch_.SendLatest(ip)) return false;
    sleeper_.Sleep(delay_);
    myip_ = std::move(ip);
    retrytimes_ = 0;
    return true;
  }
  log_.Print({UrlForLog(url), "", probed.ok() ? std::string() : probed.error().Text()});
  current_ = (current_ + 1) % urlsring_.size();
  ++retrytimes_;
  if (retrytimes_ > static_cast<int64_t>(urlsring_.size())) sleeper_.Sleep(delay_);
  return true;
}

void StartIpChecker(std::string_view urls, int32_t delay_secs, Probe probe,
                    platform::Sleeper& sleeper, Logger& log, Channel<std::string>& ch,
                    std::string name) {
  IpChecker(urls, delay_secs, std::move(probe), sleeper, log, ch, std::move(name)).Run();
}

}  // namespace kiro::address
