#include "agent/once.h"

#include <atomic>
#include <memory>
#include <type_traits>

#include "base/mutex.h"
#include "base/text.h"
#include "base/url.h"
#include "records/dns_rec_sync.h"
#include "records/dns_rec_table.h"
#include "records/dns_updator.h"
#include "records/failed_call.h"
#include "records/operator_hint.h"
#include "records/service_answer.h"

namespace kiro {
namespace {

// A round never pauses: a pass that created records is followed at once.
class NoPause : public platform::Sleeper {
 public:
  void Sleep(int64_t /*nanos*/) override {}
};

// Passes the operations through, notes whether an update was refused for
// good (a conflict, a lock), and ends
// the round's calls after one whose failure would meet every other call too
// (EndsRound: no answer, throttled, the request bound): each later call fails
// at once with that error, without a request, so a round ends within a bound
// that does not grow with the number of node codes.
class RoundGuard : public records::RecordService {
 public:
  explicit RoundGuard(records::RecordService& inner) : inner_(inner) {}

  Result<records::ZonePage> DnsList(const std::string& domain, int64_t page) override {
    if (Error ended = Ended()) return ended;
    return Note(inner_.DnsList(domain, page));
  }
  Result<std::vector<records::DnsRec>> DnsLookup(const std::string& domain, const std::string& code,
                                                 bool with_aaaa) override {
    if (Error ended = Ended()) return ended;
    return Note(inner_.DnsLookup(domain, code, with_aaaa));
  }
  Error DnsAddRec(records::DnsRec& rec) override {
    if (Error ended = Ended()) return ended;
    return Note(inner_.DnsAddRec(rec));
  }
  // A conflict or a lock leaves the record as it was, though the updater
  // takes it as settled for the round; every other failure fails the
  // updater's round itself.
  Error DnsUpdate(const records::DnsRec& rec) override {
    Error err = Ended();
    if (!err) err = Note(inner_.DnsUpdate(rec));
    const records::ServiceAnswer answer = records::ClassifyAnswer(err);
    if (answer == records::ServiceAnswer::kConflict || answer == records::ServiceAnswer::kLocked) {
      failed_ = true;
    }
    return err;
  }

  bool failed() const { return failed_; }

 private:
  Error Ended() const EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    return ended_;
  }
  template <typename T>
  T Note(T outcome) EXCLUDES(mu_) {
    const Error* err = nullptr;
    if constexpr (std::is_same_v<T, Error>) {
      err = &outcome;
    } else if (!outcome.ok()) {
      err = &outcome.error();
    }
    if (err != nullptr && records::EndsRound(*err)) {
      const MutexLock lock(mu_);
      ended_ = *err;
    }
    return outcome;
  }

  records::RecordService& inner_;
  std::atomic<bool> failed_ = false;
  mutable Mutex mu_;
  Error ended_ GUARDED_BY(mu_);
};

// Passes enough to take in the records the first pass created.
constexpr int kMaxPasses = 2;

}  // namespace

std::optional<std::string> ProbeRing(const std::string& urls, const address::Probe& probe,
                                     Logger& log) {
  for (const std::string& url : Split(urls, ',')) {
    Result<std::string> probed = probe(url);
    if (probed.ok() && !probed.value().empty()) {
      log.Print({UrlForLog(url), probed.value()});
      return std::move(probed.value());
    }
    log.Print({UrlForLog(url), "", probed.ok() ? std::string() : probed.error().Text()});
  }
  return std::nullopt;
}

int RunOnce(records::DnsRecTable& table, const OnceSettings& settings, const OnceDeps& deps) {
  const bool dual_stack = !settings.urls6.empty();
  const std::optional<std::string> ip = ProbeRing(settings.urls, deps.probe, deps.log);
  const std::optional<std::string> ip6 =
      dual_stack ? ProbeRing(settings.urls6, deps.probe6, deps.log) : std::nullopt;
  if (!ip && !ip6) return kOnceFailed;

  RoundGuard guard(deps.service);
  NoPause no_pause;
  records::OperatorHints hints(deps.clock);
  records::DnsRecSync sync(
      table, records::SyncSettings{settings.nid, settings.domain, dual_stack}, guard, deps.clock,
      no_pause, deps.random, deps.log, [] {}, deps.complete, &hints);
  records::PassEnd end = sync.Pass();
  for (int pass = 1; pass < kMaxPasses && end == records::PassEnd::kCreated; ++pass) {
    end = sync.Pass();
  }
  if (end == records::PassEnd::kListFailed) return kOnceFailed;

  // Each family's updater, even when the other family's address is unknown.
  bool updated = true;
  if (ip) {
    updated = records::DnsUpdator(table, settings.domain, guard, no_pause, deps.random, deps.log,
                                  records::NodeFamily::kA, &hints)
                  .Update(*ip) &&
              updated;
  }
  if (ip6) {
    updated = records::DnsUpdator(table, settings.domain, guard, no_pause, deps.random, deps.log,
                                  records::NodeFamily::kAaaa, &hints)
                  .Update(*ip6) &&
              updated;
  }
  if (!updated || guard.failed() || !ip || (dual_stack && !ip6)) return kOnceFailed;
  if (!table.AllHold(records::NodeFamily::kA, *ip)) return kOnceFailed;
  if (dual_stack && !table.AllHold(records::NodeFamily::kAaaa, *ip6)) return kOnceFailed;
  return kOnceCurrent;
}

}  // namespace kiro
