#include "agent/once.h"

#include <atomic>
#include <memory>

#include "base/text.h"
#include "base/url.h"
#include "records/dns_rec_sync.h"
#include "records/dns_rec_table.h"
#include "records/dns_updator.h"

namespace kiro {
namespace {

// A round never pauses: a pass that created records is followed at once.
class NoPause : public platform::Sleeper {
 public:
  void Sleep(int64_t /*nanos*/) override {}
};

// Passes the operations through and notes whether an update failed.
class UpdateTally : public records::RecordService {
 public:
  explicit UpdateTally(records::RecordService& inner) : inner_(inner) {}

  Result<records::ZonePage> DnsList(const std::string& domain) override {
    return inner_.DnsList(domain);
  }
  Result<std::vector<records::DnsRec>> DnsLookup(const std::string& domain, const std::string& code,
                                                 bool with_aaaa) override {
    return inner_.DnsLookup(domain, code, with_aaaa);
  }
  Error DnsAddRec(records::DnsRec& rec) override { return inner_.DnsAddRec(rec); }
  Error DnsUpdate(const records::DnsRec& rec) override {
    Error err = inner_.DnsUpdate(rec);
    if (err) failed_ = true;
    return err;
  }

  bool failed() const { return failed_; }

 private:
  records::RecordService& inner_;
  std::atomic<bool> failed_ = false;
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

  UpdateTally tally(deps.service);
  NoPause no_pause;
  records::DnsRecSync sync(table, records::SyncSettings{settings.nid, settings.domain, dual_stack},
                           tally, deps.clock, no_pause, deps.random, deps.log, [] {});
  records::PassEnd end = sync.Pass();
  for (int pass = 1; pass < kMaxPasses && end == records::PassEnd::kCreated; ++pass) {
    end = sync.Pass();
  }
  if (end == records::PassEnd::kListFailed) return kOnceFailed;

  // Each family's updater, even when the other family's address is unknown.
  bool updated = true;
  if (ip) {
    updated = records::DnsUpdator(table, settings.domain, tally, no_pause, deps.random, deps.log)
                  .Update(*ip) &&
              updated;
  }
  if (ip6) {
    updated = records::DnsUpdator(table, settings.domain, tally, no_pause, deps.random, deps.log,
                                  records::NodeFamily::kAaaa)
                  .Update(*ip6) &&
              updated;
  }
  if (!updated || tally.failed() || !ip || (dual_stack && !ip6)) return kOnceFailed;
  if (!table.AllHold(records::NodeFamily::kA, *ip)) return kOnceFailed;
  if (dual_stack && !table.AllHold(records::NodeFamily::kAaaa, *ip6)) return kOnceFailed;
  return kOnceCurrent;
}

}  // namespace kiro
