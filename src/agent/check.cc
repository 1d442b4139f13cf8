#include "agent/check.h"

#include <map>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/text.h"
#include "base/url.h"
#include "records/dns_rec_sync.h"
#include "records/dns_rec_table.h"
#include "records/operator_hint.h"

namespace kiro {
namespace {

// A survey never pauses.
class NoPause : public platform::Sleeper {
 public:
  void Sleep(int64_t /*nanos*/) override {}
};

// The record operations of a check: the reads pass through, noting what they
// showed and how they failed; a write is refused without a request.
class ReadOnlyService : public records::RecordService {
 public:
  explicit ReadOnlyService(records::RecordService& inner) : inner_(inner) {}

  Result<records::ZonePage> DnsList(const std::string& domain, int64_t page) override
      EXCLUDES(mu_) {
    Result<records::ZonePage> listed = inner_.DnsList(domain, page);
    const MutexLock lock(mu_);
    if (listed.ok()) {
      seen_.insert(seen_.end(), listed.value().records.begin(), listed.value().records.end());
    } else {
      list_error_ = listed.error();
    }
    return listed;
  }
  Result<std::vector<records::DnsRec>> DnsLookup(const std::string& domain, const std::string& code,
                                                 bool with_aaaa) override EXCLUDES(mu_) {
    Result<std::vector<records::DnsRec>> named = inner_.DnsLookup(domain, code, with_aaaa);
    const MutexLock lock(mu_);
    if (named.ok()) {
      seen_.insert(seen_.end(), named.value().begin(), named.value().end());
    } else {
      lookup_errors_[code] = named.error();
      last_lookup_error_ = named.error();
    }
    return named;
  }
  Error DnsAddRec(records::DnsRec& /*rec*/) override { return Refused(); }
  Error DnsUpdate(const records::DnsRec& /*rec*/) override { return Refused(); }

  // Why the listing failed.
  Error list_error() const EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    return list_error_;
  }
  // Why the lookup of `code` failed; for a code the failed lookups left
  // unasked, the failure that ended them.
  Error LookupError(const std::string& code) const EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    const auto failed = lookup_errors_.find(code);
    return failed != lookup_errors_.end() ? failed->second : last_lookup_error_;
  }
  std::vector<records::DnsRec> seen() const EXCLUDES(mu_) {
    const MutexLock lock(mu_);
    return seen_;
  }

 private:
  static Error Refused() { return Error::Plain("-check changes nothing"); }

  records::RecordService& inner_;
  mutable Mutex mu_;
  std::vector<records::DnsRec> seen_ GUARDED_BY(mu_);
  Error list_error_ GUARDED_BY(mu_);
  std::map<std::string, Error> lookup_errors_ GUARDED_BY(mu_);
  Error last_lookup_error_ GUARDED_BY(mu_);
};

// Asks every URL of the comma-separated `urls` once, in turn, logging each
// answer as the address checker does (user information as ***).
std::vector<EchoAnswer> AskRing(const std::string& urls, const address::Probe& probe, Logger& log) {
  std::vector<EchoAnswer> answers;
  for (const std::string& url : Split(urls, ',')) {
    Result<std::string> probed = probe(url);
    EchoAnswer answer{.url = url};
    if (probed.ok()) {
      answer.address = std::move(probed).value();
    } else {
      answer.error = probed.error();
    }
    if (answer.address.empty()) {
      log.Print({UrlForLog(url), "", answer.error.Text()});
    } else {
      log.Print({UrlForLog(url), answer.address});
    }
    answers.push_back(std::move(answer));
  }
  return answers;
}

// Finds the node records into `report` as a pass finds them, changing nothing.
void SurveyRecords(const CheckSettings& settings, const CheckDeps& deps, CheckReport& report) {
  ReadOnlyService reads(deps.service);
  records::DnsRecTable table;
  NoPause no_pause;
  records::OperatorHints hints(deps.clock);
  records::DnsRecSync sync(
      table, records::SyncSettings{settings.nid, settings.domain, report.dual_stack}, reads,
      deps.clock, no_pause, deps.random, deps.log, [] {}, {}, &hints);
  const std::optional<std::vector<std::string>> failed = sync.Survey();
  report.found = table.Snapshot();
  report.seen = reads.seen();
  if (!failed) {
    report.list_error = reads.list_error();
    return;
  }
  for (const std::string& code : *failed) report.lookup_errors[code] = reads.LookupError(code);
}

}  // namespace

CheckReport Check(const CheckSettings& settings, const CheckDeps& deps) {
  CheckReport report;
  report.domain = settings.domain;
  report.codes = records::NodeCodes(settings.nid);
  report.dual_stack = !settings.urls6.empty();
  report.key_error = deps.key_error;
  report.echo = AskRing(settings.urls, deps.probe, deps.log);
  if (report.dual_stack) report.echo6 = AskRing(settings.urls6, deps.probe6, deps.log);
  if (report.key_error.ok()) {
    Result<std::string> endpoint = deps.endpoint();
    if (endpoint.ok()) {
      report.endpoint = std::move(endpoint).value();
    } else {
      report.endpoint_error = endpoint.error();
    }
    SurveyRecords(settings, deps, report);
    report.clock_offset = deps.clock_offset();
  }
  if (settings.ask_update) report.update = deps.ask_update();
  return report;
}

int RunCheck(const CheckSettings& settings, const CheckDeps& deps, LineSink& out) {
  const CheckReport report = Check(settings, deps);
  for (const std::string& line : PlanLines(report)) out.Write(line + "\n");
  return RunCouldProceed(report) ? kCheckProceeds : kCheckFails;
}

}  // namespace kiro
