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

namespace kiro::records {
namespace {

// Whether `page` holds a record of `type` for the node `code`.
bool OnPage(const std::vector<DnsRec>& page, const std::string& code, std::string_view type) {
  return std::any_of(page.begin(), page.end(),
                     [&](const DnsRec& r) { return r.RR == code && r.Type == type; });
}

}  // namespace

bool CountsAsFailure(PassEnd end) {
  return end == PassEnd::kListFailed || end == PassEnd::kAddFailed || end == PassEnd::kAwaiting;
}

int64_t PauseNanos(PassEnd end, int failures, uint64_t random) {
  switch (end) {
    case PassEnd::kCreated:
      return 0;
    case PassEnd::kSettled:
      return kSettledPauseSeconds * platform::kNanosPerSecond;
    case PassEnd::kListFailed:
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
                       platform::RandomSource& random, Logger& log, std::function<void()> ready)
    : table_(table),
      settings_(std::move(settings)),
      codes_(NodeCodes(settings_.nid)),
      service_(service),
      clock_(clock),
      sleeper_(sleeper),
      random_(random),
      log_(log),
      ready_(std::move(ready)) {
  table_.Reset(codes_, settings_.dual_stack);
}

void DnsRecSync::LogQueryFailure(const char* action, const std::string& name, const Error& err) {
  if (dnsapi::IsThrottled(err)) {
    log_.Line(ThrottledLine("ErrDnsQuery", action, name, err));
  } else {
    log_.Print({"ErrDnsQuery", err.Text()});
  }
}

std::optional<std::vector<DnsRec>> DnsRecSync::Find(int64_t now) {
  std::vector<DnsRec> found;
  std::vector<std::string> lookups = codes_;
  if (ListsFirstPage(large_since_, now)) {
    Result<ZonePage> page = service_.DnsList(settings_.domain);
    if (!page.ok()) {
      LogQueryFailure(dnsapi::kDescribeDomainRecords, settings_.domain, page.error());
      return std::nullopt;
    }
    found = std::move(page.value().records);
    // A page shorter than asked for is the whole zone, whatever the count says.
    if (found.size() < static_cast<size_t>(kListPageSize) ||
        page.value().total_count <= static_cast<int64_t>(found.size())) {
      large_since_.reset();
      return found;
    }
    large_since_ = now;
    std::erase_if(lookups, [this, &found](const std::string& code) {
      return OnPage(found, code, kNodeRecordType) &&
             (!settings_.dual_stack || OnPage(found, code, kNodeRecordType6));
    });
  }
  for (const std::string& code : lookups) {
    Result<std::vector<DnsRec>> named =
        service_.DnsLookup(settings_.domain, code, settings_.dual_stack);
    if (!named.ok()) {
      LogQueryFailure(dnsapi::kDescribeSubDomainRecords, code + "." + settings_.domain,
                      named.error());
      return std::nullopt;
    }
    for (DnsRec& rec : named.value()) found.push_back(std::move(rec));
  }
  return found;
}

std::vector<std::string> DnsRecSync::Reconcile(std::vector<DnsRec> found) {
  std::vector<std::string> missing =
      table_.TakeInListed(std::move(found), [this](const DnsRec& rec) {
        log_.Print({SafeForLog(rec.String())});  // its ID and value come from the service
      });
  // A created record that has shown in the table is no longer awaited.
  std::erase_if(created_at_, [&missing](const auto& created) {
    return std::find(missing.begin(), missing.end(), created.first) == missing.end();
  });
  return missing;
}

PassEnd DnsRecSync::Pass() {
  std::optional<std::vector<DnsRec>> found = Find(clock_.NowNanos());
  if (!found) return PassEnd::kListFailed;
  const std::vector<std::string> missing = Reconcile(std::move(*found));

  bool addnew = false;
  bool add_failed = false;
  bool awaiting = false;
  for (const std::string& code : missing) {
    const auto created = created_at_.find(code);
    if (created != created_at_.end() && AwaitsCreated(created->second, clock_.NowNanos())) {
      awaiting = true;
      continue;
    }
    DnsRec rec{.RecId = "",
               .Type = kNodeRecordType,
               .RR = code,
               .Val = kPlaceholderValue,
               .Dom = settings_.domain};
    const Error err = service_.DnsAddRec(rec);
    if (!err) {
      log_.Line("Warn: auto add A record: " + code + "." + settings_.domain + "\n");
      addnew = true;
      created_at_[code] = clock_.NowNanos();
      continue;
    }
    add_failed = true;
    if (dnsapi::IsThrottled(err)) {
      // The rest would meet the same limit; they follow after the pause.
      log_.Line(
          ThrottledLine("ErrDnsAdd", dnsapi::kAddDomainRecord, code + "." + settings_.domain, err));
      break;
    }
    log_.Line("请联系管理员添加A记录: " + code + "." + settings_.domain + " " + err.Text() + "\n");
  }

  if (!addnew && !raised_) {
    raised_ = true;
    ready_();
  }
  if (add_failed) return PassEnd::kAddFailed;
  if (addnew) return PassEnd::kCreated;
  if (awaiting) return PassEnd::kAwaiting;
  return PassEnd::kSettled;
}

PassEnd DnsRecSync::Step() {
  const PassEnd end = Pass();
  failures_ = CountsAsFailure(end) ? failures_ + 1 : 0;
  const int64_t pause = PauseNanos(end, failures_, RandomBits(random_));
  if (pause > 0) sleeper_.Sleep(pause);
  return end;
}

void DnsRecSync::Run() {
  for (;;) Step();
}

void StartDnsRecSync(DnsRecTable& table, SyncSettings settings, RecordService& service,
                     platform::Clock& clock, platform::Sleeper& sleeper,
                     platform::RandomSource& random, Logger& log, WaitGroup& wg) {
  DnsRecSync(table, std::move(settings), service, clock, sleeper, random, log, [&wg] {
    wg.Done();
  }).Run();
}

}  // namespace kiro::records
