#include "records/dns_updator.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

#include "base/text.h"
#include "dnsapi/api_request.h"
#include "dnsapi/api_response.h"
#include "records/backoff.h"
#include "records/failed_call.h"
#include "records/service_answer.h"

namespace kiro::records {

DnsUpdator::DnsUpdator(DnsRecTable& table, std::string domain, RecordService& service,
                       platform::Sleeper& sleeper, platform::RandomSource& random, Logger& log,
                       NodeFamily family, OperatorHints* hints)
    : table_(table),
      domain_(std::move(domain)),
      service_(service),
      sleeper_(sleeper),
      random_(random),
      log_(log),
      family_(family),
      hints_(hints) {}

bool DnsUpdator::Update(const std::string& ip) {
  refused_ = false;
  const auto [noted, missing] = table_.NoteStale(family_, ip);
  bool all_done = true;
  for (size_t i = 0; i < noted.size(); ++i) {
    const NotedUpdate& update = noted[i];
    const Error err =
        RetryWhileBusy(sleeper_, [this, &update] { return service_.DnsUpdate(update.rec); });
    if (!err) {
      // The previous value is the zone's, as the service listed it.
      log_.Line(update.rec.RR + "." + domain_ + " " + SafeForLog(update.previous) + "-->" + ip);
      locked_told_.erase(update.rec.RR);
      continue;
    }
    if (Settled(update, ip, err)) continue;
    all_done = false;
    if (dnsapi::IsThrottled(err)) {
      log_.Line(ThrottledLine("ErrDnsUpdate", dnsapi::kUpdateDomainRecord,
                              update.rec.RR + "." + domain_, err));
    } else {
      log_.Print({"ErrDnsUpdate", err.Text()});
    }
    refused_ = TellOperator(hints_, log_, err, domain_) || refused_;
    if (EndsRound(err)) {
      // The rest would meet the same end; they follow after the pause.
      for (size_t rest = i; rest < noted.size(); ++rest) table_.Restore(family_, noted[rest]);
      return false;
    }
    table_.Restore(family_, update);
  }
  for (const std::string& code : missing) {
    const Error err = Create6(code, ip);
    if (!err) continue;
    all_done = false;
    if (EndsRound(err)) break;
  }
  return all_done;
}

bool DnsUpdator::Settled(const NotedUpdate& update, const std::string& ip, const Error& err) {
  const std::string name = update.rec.RR + "." + domain_;
  const std::string code = SafeForLog(err.server().code);
  switch (ClassifyAnswer(err)) {
    case ServiceAnswer::kDuplicate:
      // The record holds the address already: current, as the table says.
      log_.Line(name + " already holds " + ip + " (" + code + ")");
      return true;
    case ServiceAnswer::kConflict:
      // The table keeps the new value, so no walk sends it again before the
      // synchroniser's next pass takes the zone's value back in.
      log_.Line("ErrDnsUpdate " + name + " cannot hold an " + update.rec.Type +
                " record beside a record of another type there (" + code +
                "); tried again after the next pass");
      return true;
    case ServiceAnswer::kLocked:
      table_.MarkLocked(family_, update);
      if (locked_told_.insert(update.rec.RR).second) log_.Line(LockedLine(name, code));
      return true;
    default:
      return false;
  }
}

Error DnsUpdator::Create6(const std::string& code, const std::string& ip) {
  DnsRec rec{.RecId = "", .Type = kNodeRecordType6, .RR = code, .Val = ip, .Dom = domain_};
  const std::string name = code + "." + domain_;
  const auto taken = [this](const DnsRec& created) {
    log_.Print({SafeForLog(created.String())});  // its ID comes from the service
  };
  Error err = RetryWhileBusy(sleeper_, [this, &rec] { return service_.DnsAddRec(rec); });
  if (ClassifyAnswer(err) == ServiceAnswer::kDuplicate) {
    // The record exists already (another agent made it, or someone by hand):
    // it is taken in, never made again.
    Result<std::vector<DnsRec>> named = service_.DnsLookup(domain_, code, true);
    if (named.ok()) {
      for (DnsRec& found : named.value()) {
        if (found.Type == kNodeRecordType6) table_.TakeInCreated6(std::move(found), taken);
      }
      return Error();
    }
  }
  if (err) {
    if (dnsapi::IsThrottled(err)) {
      log_.Line(ThrottledLine("ErrDnsAdd", dnsapi::kAddDomainRecord, name, err));
    } else {
      log_.Line("请联系管理员添加AAAA记录: " + name + " " + err.Text() + "\n");
    }
    refused_ = TellOperator(hints_, log_, err, domain_) || refused_;
    return err;
  }
  log_.Line("Warn: auto add AAAA record: " + name + "\n");
  table_.TakeInCreated6(std::move(rec), taken);
  return Error();
}

void DnsUpdator::Run(Channel<std::string>& ch, const std::function<void()>& wait_ready) {
  const std::string name = family_ == NodeFamily::kA ? "DnsUpdator" : "DnsUpdator6";
  log_.Print({"Start " + name + "..."});
  // Logged on every way out.
  struct FinishLine {
    Logger& log;
    const std::string& name;
    ~FinishLine() { log.Print({"Finish " + name + "!"}); }
  } finish{log_, name};
  wait_ready();
  while (std::optional<std::string> ip = ch.Receive()) {
    for (int failures = 1; !Update(*ip); ++failures) {
      if (refused_) failures = std::max(failures, kBackoffFailuresAtCap);
      Pause(BackoffPauseNanos(failures, RandomBits(random_)), ch, *ip);
    }
  }
}

void DnsUpdator::Pause(int64_t nanos, Channel<std::string>& ch, std::string& ip) {
  while (nanos > 0) {
    const int64_t step = std::min(nanos, platform::kNanosPerSecond);
    sleeper_.Sleep(step);
    nanos -= step;
    while (std::optional<std::string> newer = ch.TryReceive()) ip = std::move(*newer);
  }
}

void StartDnsUpdator(Channel<std::string>& ch, DnsRecTable& table, std::string domain,
                     RecordService& service, platform::Sleeper& sleeper,
                     platform::RandomSource& random, Logger& log, WaitGroup& wg, NodeFamily family,
                     OperatorHints* hints) {
  DnsUpdator(table, std::move(domain), service, sleeper, random, log, family, hints).Run(ch, [&wg] {
    wg.Wait();
  });
}

}  // namespace kiro::records
