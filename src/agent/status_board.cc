#include "agent/status_board.h"

#include <cstdio>

namespace kiro {
namespace {

std::string Seconds(int64_t nanos) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.3f",
                      static_cast<double>(nanos) / static_cast<double>(platform::kNanosPerSecond));
  return text;
}

std::string Number(double value) {
  char text[32];
  (void)std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

void Family(std::string& out, const char* name, const char* type, const char* help) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

std::string LabelSet(const StatusBoard::Labels& labels) {
  std::string out = "{";
  for (const auto& [name, value] : labels) {
    if (out.size() > 1) out += ',';
    out += name + "=\"" + EscapeLabelValue(value) + "\"";
  }
  return out + "}";
}

bool IsThrottling(const std::string& code) { return code.rfind("Throttling", 0) == 0; }

}  // namespace

std::string EscapeLabelValue(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string ErrorCode(const Error& err) {
  if (err.kind() == Error::Kind::kApiServer && !err.server().code.empty()) {
    return err.server().code;
  }
  if (err.kind() == Error::Kind::kApiClient && !err.code().empty()) return err.code();
  return "SDK.ClientError";
}

StatusBoard::StatusBoard(Labels build, platform::Clock& clock,
                         std::function<std::vector<RecordView>()> records,
                         std::function<Error(std::string_view text)> write)
    : build_(std::move(build)),
      clock_(clock),
      records_(std::move(records)),
      write_(std::move(write)) {}

void StatusBoard::ProbeSucceeded(const std::string& family, const std::string& address) {
  const int64_t now = clock_.NowNanos();
  const MutexLock lock(mu_);
  addresses_[family] = address;
  last_probe_nanos_ = now;
}

void StatusBoard::SetAddressSource(const std::string& family, const std::string& source) {
  const MutexLock lock(mu_);
  sources_[family] = source;
}

void StatusBoard::PassSucceeded() {
  const int64_t now = clock_.NowNanos();
  const MutexLock lock(mu_);
  last_pass_nanos_ = now;
}

void StatusBoard::RecordOutcome(const std::string& name, const std::string& type,
                                const std::string& action, const std::string& code) {
  const MutexLock lock(mu_);
  const std::pair<std::string, std::string> key{name, type};
  if (!code.empty()) {
    failing_[key][action] = code;
    return;
  }
  const auto record = failing_.find(key);
  if (record == failing_.end()) return;
  if (action == "UpdateDomainRecord" || action == "AddDomainRecord") {
    failing_.erase(record);
    return;
  }
  record->second.erase(action);
  if (record->second.empty()) failing_.erase(record);
}

void StatusBoard::UpdateSent() {
  const MutexLock lock(mu_);
  ++updates_sent_;
}

void StatusBoard::ApiFailed(const std::string& action, const std::string& code) {
  const MutexLock lock(mu_);
  ++api_errors_[{action, code}];
  if (IsThrottling(code)) ++throttled_;
}

void StatusBoard::SetClockOffset(double seconds) {
  const MutexLock lock(mu_);
  clock_offset_ = seconds;
}

void StatusBoard::SetNotifyChannels(const std::vector<std::string>& channels) {
  const MutexLock lock(mu_);
  for (const std::string& channel : channels) notifications_[channel];
}

void StatusBoard::NotificationOutcome(const std::string& channel, bool delivered) {
  const MutexLock lock(mu_);
  std::pair<uint64_t, uint64_t>& counts = notifications_[channel];
  ++(delivered ? counts.first : counts.second);
}

void StatusBoard::ShowUpdate(std::function<UpdateView()> view) {
  const MutexLock lock(mu_);
  update_ = std::move(view);
}

std::string StatusBoard::Render() {
  const std::vector<RecordView> records = records_();
  const MutexLock lock(mu_);
  std::string out;
  Family(out, "kiro_build_info", "gauge", "The running build; always 1.");
  out += "kiro_build_info" + LabelSet(build_) + " 1\n";
  Family(out, "kiro_last_probe_success_timestamp_seconds", "gauge",
         "Unix time of the last probe that gave an address; 0 before the first.");
  out += "kiro_last_probe_success_timestamp_seconds " + Seconds(last_probe_nanos_) + "\n";
  Family(out, "kiro_last_pass_success_timestamp_seconds", "gauge",
         "Unix time of the last pass that found every node record; 0 before the first.");
  out += "kiro_last_pass_success_timestamp_seconds " + Seconds(last_pass_nanos_) + "\n";
  Family(out, "kiro_public_address_info", "gauge",
         "The public address per family as last probed; always 1.");
  for (const auto& [family, address] : addresses_) {
    out +=
        "kiro_public_address_info" + LabelSet({{"family", family}, {"address", address}}) + " 1\n";
  }
  // Only with -iface or -iface6: an echo ring's file is left as it was.
  if (!sources_.empty()) {
    Family(out, "kiro_address_source_info", "gauge",
           "The network interface each family's address is read from (-iface, -iface6); "
           "always 1.");
  }
  for (const auto& [family, source] : sources_) {
    out += "kiro_address_source_info" + LabelSet({{"family", family}, {"source", source}}) + " 1\n";
  }
  Family(out, "kiro_record_current", "gauge",
         "1 when the node record holds the current public address of its family, else 0.");
  for (const RecordView& r : records) {
    const auto address = addresses_.find(r.type == "AAAA" ? "ipv6" : "ipv4");
    const bool current =
        !r.value.empty() && address != addresses_.end() && address->second == r.value;
    out += "kiro_record_current" + LabelSet({{"record", r.name}, {"type", r.type}}) +
           (current ? " 1\n" : " 0\n");
  }
  Family(out, "kiro_record_error_info", "gauge",
         "The error code of the last failed call about the node record, per action, while that "
         "call has not succeeded since; always 1.");
  for (const auto& [key, actions] : failing_) {
    for (const auto& [action, code] : actions) {
      out +=
          "kiro_record_error_info" +
          LabelSet(
              {{"record", key.first}, {"type", key.second}, {"action", action}, {"code", code}}) +
          " 1\n";
    }
  }
  Family(out, "kiro_updates_sent_total", "counter", "Record updates the service accepted.");
  out += "kiro_updates_sent_total " + std::to_string(updates_sent_) + "\n";
  Family(out, "kiro_api_errors_total", "counter", "Failed API calls by action and error code.");
  for (const auto& [key, count] : api_errors_) {
    out += "kiro_api_errors_total" + LabelSet({{"action", key.first}, {"code", key.second}}) + " " +
           std::to_string(count) + "\n";
  }
  Family(out, "kiro_throttled_calls_total", "counter", "API calls the service throttled.");
  out += "kiro_throttled_calls_total " + std::to_string(throttled_) + "\n";
  Family(out, "kiro_clock_offset_seconds", "gauge",
         "The service's clock minus this machine's, as last measured; 0 when not measured.");
  out += "kiro_clock_offset_seconds " + Number(clock_offset_) + "\n";
  if (update_) {
    const UpdateView update = update_();
    Family(out, "kiro_update_probation", "gauge",
           "1 while the running build is on probation after a self-update, else 0.");
    out += std::string("kiro_update_probation ") + (update.on_probation ? "1" : "0") + "\n";
    Family(out, "kiro_update_rollbacks_total", "counter",
           "New builds rolled back in the executable's folder.");
    out += "kiro_update_rollbacks_total " + std::to_string(update.rollbacks) + "\n";
  }
  // Only with -hook or -webhook.
  if (!notifications_.empty()) {
    Family(out, "kiro_notifications_delivered_total", "counter",
           "Events delivered, per notification channel (-hook, -webhook).");
    for (const auto& [channel, counts] : notifications_) {
      out += "kiro_notifications_delivered_total" + LabelSet({{"channel", channel}}) + " " +
             std::to_string(counts.first) + "\n";
    }
    Family(out, "kiro_notifications_failed_total", "counter",
           "Events a notification channel gave up on, per channel.");
    for (const auto& [channel, counts] : notifications_) {
      out += "kiro_notifications_failed_total" + LabelSet({{"channel", channel}}) + " " +
             std::to_string(counts.second) + "\n";
    }
  }
  return out;
}

Error StatusBoard::Write() {
  const MutexLock lock(write_mu_);
  return write_(Render());
}

void StatusBoard::WriteOrLog(Logger& log) {
  if (Error written = Write(); !written.ok()) log.Print({"status:", written.Text()});
}

Result<records::ZonePage> ReportingRecordService::DnsList(const std::string& domain, int64_t page) {
  Result<records::ZonePage> listed = inner_.DnsList(domain, page);
  Outcome("DescribeDomainRecords", listed.ok() ? Error() : listed.error());
  return listed;
}

Result<std::vector<records::DnsRec>> ReportingRecordService::DnsLookup(const std::string& domain,
                                                                       const std::string& code,
                                                                       bool with_aaaa) {
  Result<std::vector<records::DnsRec>> found = inner_.DnsLookup(domain, code, with_aaaa);
  const Error err = found.ok() ? Error() : found.error();
  const char* action = "DescribeSubDomainRecords";
  RecordOutcome(code, domain, records::kNodeRecordType, action, err);
  if (with_aaaa) RecordOutcome(code, domain, records::kNodeRecordType6, action, err);
  Outcome(action, err);
  return found;
}

Error ReportingRecordService::DnsAddRec(records::DnsRec& rec) {
  Error err = inner_.DnsAddRec(rec);
  RecordOutcome(rec.RR, rec.Dom, rec.Type, "AddDomainRecord", err);
  Outcome("AddDomainRecord", err);
  return err;
}

Error ReportingRecordService::DnsUpdate(const records::DnsRec& rec) {
  Error err = inner_.DnsUpdate(rec);
  if (err.ok()) board_.UpdateSent();
  RecordOutcome(rec.RR, rec.Dom, rec.Type, "UpdateDomainRecord", err);
  Outcome("UpdateDomainRecord", err);
  return err;
}

void ReportingRecordService::RecordOutcome(const std::string& code, const std::string& domain,
                                           const std::string& type, const char* action,
                                           const Error& err) {
  board_.RecordOutcome(code + "." + domain, type, action, err.ok() ? "" : ErrorCode(err));
}

void ReportingRecordService::Outcome(const char* action, const Error& err) {
  if (!err.ok()) board_.ApiFailed(action, ErrorCode(err));
  board_.WriteOrLog(log_);
}

}  // namespace kiro
