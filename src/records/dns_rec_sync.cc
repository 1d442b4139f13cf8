#include "records/dns_rec_sync.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "dnsapi/api_request.h"
#include "dnsapi/api_response.h"
#include "records/backoff.h"
#include "records/dns_ops.h"
#include "records/failed_call.h"
#include "records/service_answer.h"

namespace kiro::records {
namespace {

// Whether `page` holds a record of `type` for the node `code`.
bool OnPage(const std::vector<DnsRec>& page, const std::string& code, std::string_view type) {
  return std::any_of(page.begin(), page.end(),
                     [&](const DnsRec& r) { return r.RR == code && r.Type == type; });
}

}  // namespace

bool CountsAsFailure(PassEnd end) {
  return end == PassEnd::kListFailed || end == PassEnd::kPartial || end == PassEnd::kAddFailed ||
         end == PassEnd::kAwaiting;
}

int64_t PauseNanos(PassEnd end, int failures, uint64_t random) {
  switch (end) {
    case PassEnd::kCreated:
      return 0;
    case PassEnd::kSettled:
      return kSettledPauseSeconds * platform::kNanosPerSecond;
    case PassEnd::kListFailed:
    case PassEnd::kPartial:
    case PassEnd::kAddFailed:
    case PassEnd::kAwaiting:
      break;
  }
  return BackoffPauseNanos(failures, random);
}

bool ListsFirstPage(std::optional<int64_t> large_since, int64_t now) {
  return !large_since || now - *large_since >= kLargeZoneRecheckSeconds * platform::kNanosPerSecond;
}

bool AwaitsCreated(std::optional<int64_t> created_at, int64_t now) {
  return created_at && now - *created_at < kCreatedGraceSeconds * platform::kNanosPerSecond;
}

DnsRecSync::DnsRecSync(DnsRecTable& table, SyncSettings settings, RecordService& service,
                       platform::Clock& clock, platform::Sleeper& sleeper,
                       platform::RandomSource& random, Logger& log, std::function<void()> ready,
                       std::function<void()> complete, OperatorHints* hints)
    : table_(table),
      settings_(std::move(settings)),
      codes_(NodeCodes(settings_.nid)),
      service_(service),
      clock_(clock),
      sleeper_(sleeper),
      random_(random),
      log_(log),
      ready_(std::move(ready)),
      complete_(std::move(complete)),
      hints_(hints) {
  table_.Reset(codes_, settings_.dual_stack);
}

void DnsRecSync::LogQueryFailure(const char* action, const std::string& name, const Error& err) {
  if (dnsapi::IsThrottled(err)) {
    log_.Line(ThrottledLine("ErrDnsQuery", action, name, err));
  } else if (std::string_view(action) == dnsapi::kDescribeSubDomainRecords) {
    log_.Print({"ErrDnsQuery", name, err.Text()});
  } else {
    log_.Print({"ErrDnsQuery", err.Text()});
  }
  refused_ = TellOperator(hints_, log_, err, settings_.domain) || refused_;
}

std::vector<std::string> DnsRecSync::NotAllShown(const std::vector<DnsRec>& records) const {
  std::vector<std::string> codes;
  for (const std::string& code : codes_) {
    if (!OnPage(records, code, kNodeRecordType) ||
        (settings_.dual_stack && !OnPage(records, code, kNodeRecordType6))) {
      codes.push_back(code);
    }
  }
  return codes;
}

bool DnsRecSync::ReadPages(int64_t pages, std::vector<DnsRec>& records) {
  for (int64_t number = 2; number <= pages; ++number) {
    Result<ZonePage> page = service_.DnsList(settings_.domain, number);
    if (!page.ok()) {
      LogQueryFailure(dnsapi::kDescribeDomainRecords, settings_.domain, page.error());
      return false;
    }
    for (DnsRec& rec : page.value().records) records.push_back(std::move(rec));
  }
  return true;
}

void DnsRecSync::Lookup(const std::vector<std::string>& codes, Found& found) {
  for (auto code = codes.begin(); code != codes.end(); ++code) {
    Result<std::vector<DnsRec>> named =
        service_.DnsLookup(settings_.domain, *code, settings_.dual_stack);
    if (named.ok()) {
      for (DnsRec& rec : named.value()) found.records.push_back(std::move(rec));
      continue;
    }
    LogQueryFailure(dnsapi::kDescribeSubDomainRecords, *code + "." + settings_.domain,
                    named.error());
    // The rest would meet the same end; they are looked up next pass.
    const auto last = EndsRound(named.error()) ? codes.end() : code + 1;
    found.failed.insert(found.failed.end(), code, last);
    if (last == codes.end()) return;
  }
}

std::optional<DnsRecSync::Found> DnsRecSync::Find(int64_t now) {
  Found found;
  std::vector<std::string> lookups = codes_;
  if (ListsFirstPage(large_since_, now)) {
    Result<ZonePage> page = service_.DnsList(settings_.domain, 1);
    if (!page.ok()) {
      LogQueryFailure(dnsapi::kDescribeDomainRecords, settings_.domain, page.error());
      return std::nullopt;
    }
    found.records = std::move(page.value().records);
    // A page shorter than asked for is the whole zone, whatever the count says.
    if (found.records.size() < static_cast<size_t>(kListPageSize) ||
        page.value().total_count <= static_cast<int64_t>(found.records.size())) {
      large_since_.reset();
      return found;
    }
    lookups = NotAllShown(found.records);
    // Passes to come cost every page, or a lookup per node code; on a tie the
    // lookups win, whose limit at the service is the higher.
    const int64_t pages = (page.value().total_count + kListPageSize - 1) / kListPageSize;
    if (pages < static_cast<int64_t>(codes_.size())) {
      // The next pass pages again.
      large_since_.reset();
      if (!ReadPages(pages, found.records)) return std::nullopt;
      lookups = NotAllShown(found.records);
    } else {
      large_since_ = now;
    }
  }
  Lookup(lookups, found);
  return found;
}

std::vector<std::string> DnsRecSync::Reconcile(std::vector<DnsRec> found) {
  std::vector<std::string> missing =
      table_.TakeInListed(std::move(found), [this](const DnsRec& rec) {
        log_.Print({SafeForLog(rec.String())});  // its ID and value come from the service
        if (rec.Locked) log_.Line(LockedLine(rec.RR + "." + settings_.domain, ""));
      });
  // A created record that has shown in the table is no longer awaited.
  std::erase_if(created_at_, [&missing](const auto& created) {
    return std::find(missing.begin(), missing.end(), created.first) == missing.end();
  });
  return missing;
}

Error DnsRecSync::Create(const std::string& code, bool& created) {
  created = false;
  const std::string name = code + "." + settings_.domain;
  DnsRec rec{.RecId = "",
             .Type = kNodeRecordType,
             .RR = code,
             .Val = kPlaceholderValue,
             .Dom = settings_.domain};
  Error err = RetryWhileBusy(sleeper_, [this, &rec] { return service_.DnsAddRec(rec); });
  if (!err) {
    log_.Line("Warn: auto add A record: " + name + "\n");
    created = true;
    return Error();
  }
  if (ClassifyAnswer(err) == ServiceAnswer::kDuplicate) {
    // The record exists, unseen by this pass: it is taken in, never made again.
    Result<std::vector<DnsRec>> named =
        service_.DnsLookup(settings_.domain, code, settings_.dual_stack);
    if (named.ok()) {
      const std::vector<std::string> missing = Reconcile(std::move(named.value()));
      if (std::find(missing.begin(), missing.end(), code) != missing.end()) {
        created_at_[code] = clock_.NowNanos();  // to show soon; not made again meanwhile
      }
      return Error();
    }
  }
  if (dnsapi::IsThrottled(err)) {
    log_.Line(ThrottledLine("ErrDnsAdd", dnsapi::kAddDomainRecord, name, err));
  } else {
    log_.Line("请联系管理员添加A记录: " + name + " " + err.Text() + "\n");
  }
  refused_ = TellOperator(hints_, log_, err, settings_.domain) || refused_;
  return err;
}

PassEnd DnsRecSync::Pass() {
  refused_ = false;
  std::optional<Found> found = Find(clock_.NowNanos());
  if (!found) return PassEnd::kListFailed;
  std::vector<std::string> missing = Reconcile(std::move(found->records));
  // A code whose lookup failed may well have its record: nothing is created.
  std::erase_if(missing, [&found](const std::string& code) {
    return std::find(found->failed.begin(), found->failed.end(), code) != found->failed.end();
  });

  bool addnew = false;
  bool add_failed = false;
  bool awaiting = false;
  for (const std::string& code : missing) {
    const auto created = created_at_.find(code);
    if (created != created_at_.end() && AwaitsCreated(created->second, clock_.NowNanos())) {
      awaiting = true;
      continue;
    }
    bool made = false;
    const Error err = Create(code, made);
    if (made) {
      addnew = true;
      created_at_[code] = clock_.NowNanos();
    }
    if (!err) continue;
    add_failed = true;
    // The rest would meet the same end; they follow after the pause.
    if (EndsRound(err)) break;
  }

  if (!addnew && !raised_) {
    raised_ = true;
    ready_();
  }
  if (add_failed) return PassEnd::kAddFailed;
  if (!found->failed.empty()) return addnew ? PassEnd::kCreated : PassEnd::kPartial;
  if (complete_) complete_();
  if (addnew) return PassEnd::kCreated;
  if (awaiting) return PassEnd::kAwaiting;
  return PassEnd::kSettled;
}

std::optional<std::vector<std::string>> DnsRecSync::Survey() {
  std::optional<Found> found = Find(clock_.NowNanos());
  if (!found) return std::nullopt;
  Reconcile(std::move(found->records));
  return std::move(found->failed);
}

PassEnd DnsRecSync::Step() {
  const PassEnd end = Pass();
  failures_ = CountsAsFailure(end) ? failures_ + 1 : 0;
  if (refused_) failures_ = std::max(failures_, kBackoffFailuresAtCap);
  const int64_t pause = PauseNanos(end, failures_, RandomBits(random_));
  if (pause > 0) sleeper_.Sleep(pause);
  return end;
}

void DnsRecSync::Run() {
  for (;;) Step();
}

void StartDnsRecSync(DnsRecTable& table, SyncSettings settings, RecordService& service,
                     platform::Clock& clock, platform::Sleeper& sleeper,
                     platform::RandomSource& random, Logger& log, WaitGroup& wg,
                     std::function<void()> complete, OperatorHints* hints) {
  DnsRecSync(
      table, std::move(settings), service, clock, sleeper, random, log, [&wg] { wg.Done(); },
      std::move(complete), hints)
      .Run();
}

}  // namespace kiro::records
