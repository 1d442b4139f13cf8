// The state for monitoring (-status FILE): what the tasks learn, kept in one
// place and written out in the Prometheus text exposition format, the format
// of node_exporter's textfile collector. The file is rewritten whole, through
// a temporary file renamed over it, after every probe and every API call.
//
// Several tasks write at once. Each write renders and writes under one write
// lock, so writes reach the file in the order of their snapshots: a later
// write never carries an older state. Lock order: the write lock, then the
// record table's lock (inside `records`), then the board's own lock; the
// table's lock and the board's are never held together.
#ifndef KIRO_AGENT_STATUS_BOARD_H_
#define KIRO_AGENT_STATUS_BOARD_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/logger.h"
#include "base/mutex.h"
#include "platform/clock.h"
#include "records/record_service.h"

namespace kiro {

// One node record as the table holds it: its name, type and value (empty for
// a node code without a record yet).
struct RecordView {
  std::string name;  // "<code>.<zone>"
  std::string type;  // "A"
  std::string value;
};

// The self-updater's part of the file, shown with -u.
struct UpdateView {
  bool on_probation = false;  // the running build is on probation
  int64_t rollbacks = 0;      // builds rolled back in the executable's folder
};

class StatusBoard {
 public:
  // Build labels for kiro_build_info, in order.
  using Labels = std::vector<std::pair<std::string, std::string>>;
  // `records` gives the node records at the moment of writing; `write`
  // replaces the file with the text it is given.
  StatusBoard(Labels build, platform::Clock& clock,
              std::function<std::vector<RecordView>()> records,
              std::function<Error(std::string_view text)> write);

  // A probe of the family ("ipv4", "ipv6") gave `address`.
  void ProbeSucceeded(const std::string& family, const std::string& address) EXCLUDES(mu_);
  // The family's address comes from `source`, a network interface
  // ("iface:eth0"), rather than from an echo ring.
  void SetAddressSource(const std::string& family, const std::string& source) EXCLUDES(mu_);
  // A pass of the synchroniser found every node record.
  void PassSucceeded() EXCLUDES(mu_);
  // A call about the node record `name` of `type` failed with `code`; or
  // succeeded (`code` empty), which clears that call's earlier failure, and
  // every failure of the record when the call set its value.
  void RecordOutcome(const std::string& name, const std::string& type, const std::string& action,
                     const std::string& code) EXCLUDES(mu_);
  void UpdateSent() EXCLUDES(mu_);
  // An API call failed; `code` is the service's error code.
  void ApiFailed(const std::string& action, const std::string& code) EXCLUDES(mu_);
  // The clock offset measured against the service, in seconds.
  void SetClockOffset(double seconds) EXCLUDES(mu_);
  // The notification channels ("hook", "webhook"), whose counts the file
  // shows from 0 on; without any it shows none.
  void SetNotifyChannels(const std::vector<std::string>& channels) EXCLUDES(mu_);
  // The channel delivered an event, or gave it up.
  void NotificationOutcome(const std::string& channel, bool delivered) EXCLUDES(mu_);
  // Shows the self-updater's state as `view` gives it at each write; without
  // it the file has no such lines.
  void ShowUpdate(std::function<UpdateView()> view) EXCLUDES(mu_);

  // The file's text. The records are asked for before the board's lock is
  // taken: the table's lock and the board's are never held together.
  std::string Render() EXCLUDES(mu_);
  // Renders and writes the file under the write lock; gives the write's
  // error.
  Error Write() EXCLUDES(write_mu_, mu_);
  // Writes the file; a failure to write is one line in `log`.
  void WriteOrLog(Logger& log) EXCLUDES(write_mu_, mu_);

 private:
  const Labels build_;
  platform::Clock& clock_;
  const std::function<std::vector<RecordView>()> records_;
  const std::function<Error(std::string_view text)> write_;
  // Held from the rendering of a write to its end.
  Mutex write_mu_ ACQUIRED_BEFORE(mu_);
  Mutex mu_;
  std::map<std::string, std::string> addresses_ GUARDED_BY(mu_);  // family -> address
  std::map<std::string, std::string> sources_ GUARDED_BY(mu_);    // family -> interface
  int64_t last_probe_nanos_ GUARDED_BY(mu_) = 0;                  // 0: never
  int64_t last_pass_nanos_ GUARDED_BY(mu_) = 0;                   // 0: never
  uint64_t updates_sent_ GUARDED_BY(mu_) = 0;
  std::map<std::pair<std::string, std::string>, uint64_t> api_errors_ GUARDED_BY(mu_);
  uint64_t throttled_ GUARDED_BY(mu_) = 0;
  // (record name, type) to the failing action and its error code.
  std::map<std::pair<std::string, std::string>, std::map<std::string, std::string>> failing_
      GUARDED_BY(mu_);
  double clock_offset_ GUARDED_BY(mu_) = 0;
  // channel -> events delivered, and events given up
  std::map<std::string, std::pair<uint64_t, uint64_t>> notifications_ GUARDED_BY(mu_);
  std::function<UpdateView()> update_ GUARDED_BY(mu_);
};

// A label value as the text format writes it: backslash, double quote and
// line feed escaped.
std::string EscapeLabelValue(std::string_view value);

// The error code an API failure counts under: the service's code, the
// client's, or "SDK.ClientError" for a failure without one.
std::string ErrorCode(const Error& err);

// The record operations of `inner`, reported to `board`, which writes the
// file after each.
class ReportingRecordService : public records::RecordService {
 public:
  ReportingRecordService(records::RecordService& inner, StatusBoard& board, Logger& log)
      : inner_(inner), board_(board), log_(log) {}

  Result<records::ZonePage> DnsList(const std::string& domain, int64_t page) override;
  Result<std::vector<records::DnsRec>> DnsLookup(const std::string& domain, const std::string& code,
                                                 bool with_aaaa) override;
  Error DnsAddRec(records::DnsRec& rec) override;
  Error DnsUpdate(const records::DnsRec& rec) override;

 private:
  void Outcome(const char* action, const Error& err);
  // The outcome of a call about the record `code` of `domain` and `type`.
  void RecordOutcome(const std::string& code, const std::string& domain, const std::string& type,
                     const char* action, const Error& err);

  records::RecordService& inner_;
  StatusBoard& board_;
  Logger& log_;
};

}  // namespace kiro

#endif  // KIRO_AGENT_STATUS_BOARD_H_
