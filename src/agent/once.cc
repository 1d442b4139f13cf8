#include "agent/once.h"

#include <atomic>
#include <memory>
#include <mutex>

#include "base/text.h"
#include "platform/clock.h"
#include "platform/crypto.h"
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
      log.Print({url, probed.value()});
      return std::move(probed.value());
    }
    log.Print({url, "", probed.ok() ? std::string() : probed.error().Text()});
  }
  return std::nullopt;
}

int RunOnce(records::DnsRecTable& table, const std::string& nid, const std::string& domain,
            const std::string& urls, const address::Probe& probe, records::RecordService& service,
            Logger& log) {
  const std::optional<std::string> ip = ProbeRing(urls, probe, log);
  if (!ip) return kOnceFailed;

  UpdateTally tally(service);
  NoPause no_pause;
  // The clock only dates what the synchroniser learns; one round learns it
  // once. Its back-off draws are never waited out.
  const std::unique_ptr<platform::Clock> clock = platform::Clock::Create();
  platform::RandomSource& random = platform::RandomSource::System();
  records::DnsRecSync sync(table, records::SyncSettings{nid, domain}, tally, *clock, no_pause,
                           random, log, [] {});
  records::PassEnd end = sync.Pass();
  for (int pass = 1; pass < kMaxPasses && end == records::PassEnd::kCreated; ++pass) {
    end = sync.Pass();
  }
  if (end == records::PassEnd::kListFailed) return kOnceFailed;

  (void)records::DnsUpdator(table, domain, tally, no_pause, random, log).Update(*ip);
  if (tally.failed()) return kOnceFailed;
  const std::lock_guard<std::mutex> lock(table.dnsRecLock);
  for (const auto& [code, held] : table.dnsRecMap) {
    if (!held || held->Val != *ip) return kOnceFailed;
  }
  return kOnceCurrent;
}

}  // namespace kiro
