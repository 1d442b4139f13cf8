#include "agent/check_plan.h"

#include <algorithm>
#include <utility>

#include "agent/check_records.h"
#include "agent/status_board.h"
#include "base/text.h"
#include "base/url.h"

namespace kiro {
namespace {

std::string EchoLine(const char* tag, const EchoAnswer& answer) {
  std::string line = std::string(tag) + " " + SafeForLog(UrlForLog(answer.url)) + " ";
  if (!answer.address.empty()) return line + answer.address;
  return line +
         "failed: " + (answer.error.ok() ? "an empty answer" : SafeForLog(answer.error.Text()));
}

std::string EndpointLine(const CheckReport& report) {
  if (!report.key_error.ok()) return "endpoint not asked: no usable access key pair";
  if (!report.endpoint_error.ok()) return "endpoint failed: " + PlanCode(report.endpoint_error);
  return "endpoint " + SafeForLog(report.endpoint);
}

std::string ClockLine(const CheckReport& report) {
  if (!report.clock_offset) return "clock not measured";
  return "clock " + std::to_string(*report.clock_offset) + " s";
}

std::string RecordLine(const RecordPlan& plan) {
  std::string line = "record " + plan.name + " " + plan.type + " ";
  switch (plan.action) {
    case RecordPlan::Action::kCurrent:
      return line + "current " + plan.to;
    case RecordPlan::Action::kCreate:
      return line + "create " + plan.to;
    case RecordPlan::Action::kUpdate:
      return line + "update " + plan.from + " -> " + plan.to;
    case RecordPlan::Action::kCannot:
      break;
  }
  return line + "cannot: " + plan.why;
}

std::string UpdateLine(const UpdateFinding& update) {
  using State = UpdateFinding::State;
  std::string line = "update " + SafeForLog(UrlForLog(update.url)) + " ";
  const std::string newer = "newer: Last-Modified " + SafeForLog(update.last_modified);
  const std::string fetched = newer + ", " + std::to_string(update.length) + " bytes; ";
  switch (update.state) {
    case State::kFailed:
      return line + "failed: " + SafeForLog(update.detail);
    case State::kNotNewer:
      return line + "not newer: Last-Modified " + SafeForLog(update.last_modified);
    case State::kNoKey:
      return line + newer + "; not fetched: " + update.key_error.Text();
    case State::kFetchFailed:
      return line + newer + "; download failed: " + SafeForLog(update.detail);
    case State::kVerified:
      return line + fetched + "its signature verifies";
    case State::kRefused:
      break;
  }
  return line + fetched + "its signature does not verify: " + SafeForLog(update.detail);
}

}  // namespace

std::string PlanCode(const Error& err) { return SafeForLog(ErrorCode(err)); }

std::optional<std::string> RingAddress(const std::vector<EchoAnswer>& ring) {
  const auto answered = std::find_if(ring.begin(), ring.end(),
                                     [](const EchoAnswer& a) { return !a.address.empty(); });
  if (answered == ring.end()) return std::nullopt;
  return answered->address;
}

std::vector<std::string> PlanLines(const CheckReport& report) {
  std::vector<std::string> lines = {kCheckReadOnlyLine};
  for (const EchoAnswer& answer : report.echo) lines.push_back(EchoLine("echo", answer));
  for (const EchoAnswer& answer : report.echo6) lines.push_back(EchoLine("echo6", answer));
  lines.push_back(EndpointLine(report));
  lines.push_back(ClockLine(report));
  for (const RecordPlan& plan : PlanRecords(report)) lines.push_back(RecordLine(plan));
  if (report.update) lines.push_back(UpdateLine(*report.update));
  for (CheckFault& fault : CheckFaults(report)) lines.push_back(std::move(fault.line));
  lines.push_back(RunCouldProceed(report) ? "check: a run could proceed"
                                          : "check: a run would fail");
  return lines;
}

bool RunCouldProceed(const CheckReport& report) {
  const std::vector<CheckFault> faults = CheckFaults(report);
  return std::none_of(faults.begin(), faults.end(), [](const CheckFault& f) { return f.stops; });
}

}  // namespace kiro
