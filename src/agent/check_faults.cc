// The fault lines of the plan (check_plan.h): each says what is wrong and
// what to do, and whether it would stop a run.
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/check_plan.h"
#include "agent/check_records.h"
#include "base/text.h"
#include "base/url.h"
#include "dnsapi/api_response.h"
#include "dnsapi/call_pacer.h"
#include "dnsapi/clock_skew.h"
#include "records/operator_hint.h"
#include "records/service_answer.h"

namespace kiro {
namespace {

// How the probe's errors begin (address/ip_probe.h).
constexpr std::string_view kInvalidIp = "InvalidIp:";
constexpr std::string_view kStatusCode = "StatusCode=";

void Add(std::vector<CheckFault>& faults, std::string what, bool stops) {
  faults.push_back(CheckFault{"fault " + std::move(what), stops});
}

void KeyPairFault(const CheckReport& report, std::vector<CheckFault>& faults) {
  if (report.key_error.ok()) return;
  std::string text = report.key_error.Text();
  // The start-up line names the program; the plan needs no name.
  constexpr std::string_view kProgram = "kiro: ";
  if (text.rfind(kProgram, 0) == 0) text.erase(0, kProgram.size());
  Add(faults, std::move(text), true);
}

// The faults of one ring, `tag` naming its lines; `silent` is the fault of
// a ring of which no URL answered, when `kept` says a run needs its address.
void EchoFaults(const char* tag, const char* silent, const std::vector<EchoAnswer>& ring, bool kept,
                std::vector<CheckFault>& faults) {
  for (const EchoAnswer& answer : ring) {
    if (!answer.address.empty()) continue;
    const std::string url = std::string(tag) + " " + SafeForLog(UrlForLog(answer.url));
    const std::string text = answer.error.Text();
    if (answer.error.ok() || text.rfind(kInvalidIp, 0) == 0) {
      Add(faults,
          url +
              " answers no public address of its family: use an echo URL that answers with "
              "the bare address",
          false);
    } else if (text.rfind(kStatusCode, 0) == 0) {
      Add(faults,
          url + " answers status " + text.substr(kStatusCode.size()) +
              ", not an address: check the URL",
          false);
    } else {
      Add(faults, url + " could not be asked: check the URL, the network and the proxy variables",
          false);
    }
  }
  if (kept && !RingAddress(ring)) Add(faults, silent, true);
}

// What to do about an API failure that is no refusal only the operator can
// mend.
std::string ApiAdvice(const Error& err) {
  if (dnsapi::IsThrottled(err)) {
    return "the account's API budget is spent, usually by the whole fleet; try again later";
  }
  if (dnsapi::IsRequestBound(err)) {
    return "too many calls failed in a row; the log shows the first failures";
  }
  if (dnsapi::IsUnreachable(err)) {
    return "the DNS API did not answer; check the network, the proxy variables and "
           "KIRO_API_ENDPOINT";
  }
  if (err.kind() == Error::Kind::kApiServer) {
    return "the DNS service refused it; the log shows its answer";
  }
  if (err.code() == "SDK.CanNotResolveEndpoint") {
    return "check the access key pair and KIRO_LOCATION_ENDPOINT";
  }
  if (err.code() == "SDK.JsonUnmarshalError") {
    return "the answer was not the DNS service's, often a proxy's or firewall's page; check the "
           "proxy variables and KIRO_API_ENDPOINT";
  }
  return "the log says why";
}

// The API failures: a refusal only the operator can mend as its hint, once
// per cause; any other once per error code. Every one stops a run.
class ApiFaults {
 public:
  ApiFaults(const CheckReport& report, std::vector<CheckFault>& faults)
      : report_(report), faults_(faults) {}

  void Add(const Error& err, const std::string& what) {
    if (err.ok()) return;
    if (const std::optional<records::OperatorCause> cause = records::OperatorCauseOf(err)) {
      if (causes_.insert(*cause).second) {
        kiro::Add(faults_, records::OperatorHintLine(*cause, report_.domain), true);
      }
      return;
    }
    const std::string code = PlanCode(err);
    if (codes_.insert(code).second) {
      kiro::Add(faults_, what + " (" + code + "): " + ApiAdvice(err), true);
    }
  }

 private:
  const CheckReport& report_;
  std::vector<CheckFault>& faults_;
  std::set<records::OperatorCause> causes_;
  std::set<std::string> codes_;
};

void ApiFaultsOf(const CheckReport& report, std::vector<CheckFault>& faults) {
  if (!report.key_error.ok()) return;
  ApiFaults api(report, faults);
  api.Add(report.endpoint_error, "the DNS API's endpoint could not be resolved");
  api.Add(report.list_error, "the zone " + report.domain + " could not be listed");
  // The failed lookups by error, each error named with its first record.
  std::map<std::string, int> failures;  // error code to the lookups that failed with it
  for (const auto& [code, err] : report.lookup_errors) ++failures[PlanCode(err)];
  for (const std::string& code : report.codes) {
    const auto failed = report.lookup_errors.find(code);
    if (failed == report.lookup_errors.end()) continue;
    const int more = failures[PlanCode(failed->second)] - 1;
    const std::string name = code + "." + report.domain;
    api.Add(failed->second,
            more == 0 ? "the lookup of " + name + " failed"
                      : "the lookups of " + name + " and " + std::to_string(more) + " more failed");
  }
}

void ClockFault(const CheckReport& report, std::vector<CheckFault>& faults) {
  if (!report.clock_offset || std::llabs(*report.clock_offset) <= dnsapi::kSkewLimitSeconds) {
    return;
  }
  const int64_t offset = *report.clock_offset;
  Add(faults,
      "clock: this machine's clock is " + std::to_string(std::llabs(offset)) + " s " +
          (offset > 0 ? "behind" : "ahead of") +
          " the DNS service's: kiro stamps its requests with the service's time, so a run "
          "proceeds; set the clock right (NTP)",
      false);
}

void RecordFaults(const CheckReport& report, std::vector<CheckFault>& faults) {
  std::set<std::string> cnames;
  for (const RecordPlan& plan : PlanRecords(report)) {
    if (plan.cause == RecordPlan::Cause::kLocked) {
      Add(faults,
          plan.name + " " + plan.type +
              " is locked at the DNS service: a run leaves it as it is; unlock it (or its zone) "
              "in the DNS console",
          false);
    } else if (plan.cause == RecordPlan::Cause::kCname && cnames.insert(plan.name).second) {
      Add(faults,
          plan.name +
              " holds a CNAME record, which no A or AAAA record may sit beside: remove the "
              "CNAME, or give the node another code",
          false);
    }
  }
}

void UpdateFaults(const CheckReport& report, std::vector<CheckFault>& faults) {
  if (!report.update) return;
  using State = UpdateFinding::State;
  const UpdateFinding& update = *report.update;
  if (!update.key_error.ok()) {
    Add(faults,
        "update: " + update.key_error.Text() +
            ": -u never installs anything; build kiro with KIRO_UPDATE_PUBKEY, or leave -u out",
        false);
  }
  const std::string url = SafeForLog(UrlForLog(update.url));
  switch (update.state) {
    case State::kFailed:
      Add(faults,
          "update: " + url + " gave no usable answer: check KIRO_UPDATE_HOST and the update server",
          false);
      break;
    case State::kFetchFailed:
      Add(faults,
          "update: the newer build could not be downloaded: check the update server, the "
          "network and the proxy variables",
          false);
      break;
    case State::kRefused:
      Add(faults,
          "update: the newer build's signature does not verify against the release key, so a "
          "run refuses it: publish " +
              url + ".sig made with the release key",
          false);
      break;
    case State::kNotNewer:
    case State::kNoKey:
    case State::kVerified:
      break;
  }
}

}  // namespace

std::vector<CheckFault> CheckFaults(const CheckReport& report) {
  std::vector<CheckFault> faults;
  KeyPairFault(report, faults);
  EchoFaults("echo",
             "no URL of -url answered an IPv4 address: a run has none to set; give -url an echo "
             "URL that answers with this machine's public IPv4 address",
             report.echo, true, faults);
  EchoFaults("echo6",
             "no URL of -url6 answered an IPv6 address: a run has none to set; give -url6 an "
             "echo URL that answers with this machine's public IPv6 address, or leave -url6 out",
             report.echo6, report.dual_stack, faults);
  ApiFaultsOf(report, faults);
  ClockFault(report, faults);
  RecordFaults(report, faults);
  UpdateFaults(report, faults);
  return faults;
}

}  // namespace kiro
