#include "agent/once.h"

#include <atomic>
#include <mutex>

#include "base/text.h"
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

  Result<std::vector<records::DnsRec>> DnsList(const std::string& domain) override {
    return inner_.DnsList(domain);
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
  records::DnsRecSync sync(table, records::SyncSettings{nid, domain, 0}, tally, no_pause, log,
                           [] {});
  records::PassEnd end = sync.Pass();
  for (int pass = 1; pass < kMaxPasses && end == records::PassEnd::kCreated; ++pass) {
    end = sync.Pass();
  }
  if (end == records::PassEnd::kListFailed) return kOnceFailed;

  records::DnsUpdator(table, domain, tally, log).Update(*ip);
  if (tally.failed()) return kOnceFailed;
  const std::lock_guard<std::mutex> lock(table.dnsRecLock);
  for (const auto& [code, held] : table.dnsRecMap) {
    if (!held || held->Val != *ip) return kOnceFailed;
  }
  return kOnceCurrent;
}

}  // namespace kiro
