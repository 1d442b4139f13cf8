#include "agent/check_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiro {
namespace {

using Lines = std::vector<std::string>;

constexpr char kIp[] = "198.51.100.7";
constexpr char kIp6[] = "2001:db8::7";
constexpr char kPermission[] =
    "fault Access key: the key lacks a DNS permission; grant it the actions "
    "alidns:DescribeDomainRecords, alidns:DescribeSubDomainRecords, alidns:AddDomainRecord and "
    "alidns:UpdateDomainRecord";

constexpr char kDownFault[] =
    "fault echo http://down/ could not be asked: check the URL, the network and the proxy "
    "variables";
constexpr char kBoundFault[] =
    "fault the lookups of b.example.com and 1 more failed (SDK.RequestBound): too many calls "
    "failed in a row; the log shows the first failures";

Error ServerError(int status, const char* code) {
  Error::ServerFields fields;
  fields.status = status;
  fields.code = code;
  return Error::ApiServer(fields);
}

records::DnsRec A(const std::string& code, const std::string& value, bool locked = false) {
  return records::DnsRec{
      .RecId = "1", .Type = "A", .RR = code, .Val = value, .Dom = "example.com", .Locked = locked};
}

// A round that found the zone and one answering echo URL; node codes with
// empty entries.
CheckReport Found(std::vector<std::string> codes) {
  CheckReport report;
  report.domain = "example.com";
  report.codes = std::move(codes);
  for (const std::string& code : report.codes) report.found.a[code] = std::nullopt;
  report.echo = {EchoAnswer{.url = "http://echo/", .address = kIp}};
  report.endpoint = "alidns.example";
  report.clock_offset = 0;
  return report;
}

// The lines between the clock line and the verdict.
Lines Middle(const CheckReport& report) {
  const Lines lines = PlanLines(report);
  Lines middle;
  bool past_clock = false;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (past_clock) middle.push_back(lines[i]);
    if (lines[i].rfind("clock ", 0) == 0) past_clock = true;
  }
  return middle;
}

TEST(CheckPlan, AWholePlanInItsFixedOrder) {
  CheckReport report = Found({"web1", "db1", "www"});
  report.dual_stack = true;
  report.echo.push_back(EchoAnswer{.url = "http://down/", .error = Error::Plain("refused")});
  report.echo6 = {EchoAnswer{.url = "http://echo6/", .address = kIp6}};
  report.found.a["web1"] = A("web1", kIp);
  report.found.a["www"] = A("www", "203.0.113.10");
  report.found.aaaa = {{"web1", std::nullopt}, {"db1", std::nullopt}, {"www", std::nullopt}};
  report.clock_offset = -1;
  EXPECT_EQ(PlanLines(report),
            (Lines{kCheckReadOnlyLine, "echo http://echo/ 198.51.100.7",
                   "echo http://down/ failed: refused", "echo6 http://echo6/ 2001:db8::7",
                   "endpoint alidns.example", "clock -1 s",
                   "record web1.example.com A current 198.51.100.7",
                   "record web1.example.com AAAA create 2001:db8::7",
                   "record db1.example.com A create 198.51.100.7",
                   "record db1.example.com AAAA create 2001:db8::7",
                   "record www.example.com A update 203.0.113.10 -> 198.51.100.7",
                   "record www.example.com AAAA create 2001:db8::7", kDownFault,
                   "check: a run could proceed"}));
  EXPECT_TRUE(RunCouldProceed(report));
}

TEST(CheckPlan, WithoutAKeyPairTheEchoIsStillAskedAndTheRunWouldFail) {
  CheckReport report = Found({"web1"});
  report.endpoint.clear();
  report.clock_offset.reset();
  report.key_error = Error::Plain(
      "kiro: no access key pair: set ALIBABA_CLOUD_ACCESS_KEY_ID and "
      "ALIBABA_CLOUD_ACCESS_KEY_SECRET, or name a credentials file in KIRO_CREDENTIALS_FILE");
  const Lines lines = PlanLines(report);
  EXPECT_EQ(lines[1], "echo http://echo/ 198.51.100.7");
  EXPECT_EQ(lines[2], "endpoint not asked: no usable access key pair");
  EXPECT_EQ(lines[3], "clock not measured");
  EXPECT_EQ(Middle(report), (Lines{"record web1.example.com A cannot: no usable access key pair",
                                   "fault no access key pair: set ALIBABA_CLOUD_ACCESS_KEY_ID and "
                                   "ALIBABA_CLOUD_ACCESS_KEY_SECRET, or name a credentials file in "
                                   "KIRO_CREDENTIALS_FILE"}));
  EXPECT_EQ(lines.back(), "check: a run would fail");
}

// Every record line but the plain ones: what a run cannot do, and why.
TEST(CheckPlan, RecordsThatCannotBeKeptSayWhy) {
  struct Case {
    const char* what;
    void (*change)(CheckReport&);
    Lines middle;
    bool proceeds;
  };
  const std::vector<Case> cases = {
      {"locked, holding another value",
       [](CheckReport& r) { r.found.a["web1"] = A("web1", "203.0.113.10", true); },
       {"record web1.example.com A cannot: locked at the DNS service, holding 203.0.113.10",
        "fault web1.example.com A is locked at the DNS service: a run leaves it as it is; unlock "
        "it (or its zone) in the DNS console"},
       true},
      {"locked, holding the address: current",
       [](CheckReport& r) { r.found.a["web1"] = A("web1", kIp, true); },
       {"record web1.example.com A current 198.51.100.7"},
       true},
      {"a CNAME at the name",
       [](CheckReport& r) {
         r.seen = {records::DnsRec{.Type = "CNAME", .RR = "WEB1", .Val = "elsewhere"}};
       },
       {"record web1.example.com A cannot: the name holds a CNAME record",
        "fault web1.example.com holds a CNAME record, which no A or AAAA record may sit beside: "
        "remove the CNAME, or give the node another code"},
       true},
      {"no echo answer",
       [](CheckReport& r) {
         r.echo = {EchoAnswer{.url = "http://echo/", .error = Error::Plain("InvalidIp:<html>")}};
       },
       {"record web1.example.com A cannot: no IPv4 address from -url",
        "fault echo http://echo/ answers no public address of its family: use an echo URL that "
        "answers with the bare address",
        "fault no URL of -url answered an IPv4 address: a run has none to set; give -url an echo "
        "URL that answers with this machine's public IPv4 address"},
       false},
      {"no IPv6 echo answer",
       [](CheckReport& r) {
         r.dual_stack = true;
         r.found.aaaa["web1"] = std::nullopt;
         r.echo6 = {EchoAnswer{.url = "http://e6/", .error = Error::Plain("StatusCode=502")}};
       },
       {"record web1.example.com A create 198.51.100.7",
        "record web1.example.com AAAA cannot: no IPv6 address from -url6",
        "fault echo6 http://e6/ answers status 502, not an address: check the URL",
        "fault no URL of -url6 answered an IPv6 address: a run has none to set; give -url6 an "
        "echo URL that answers with this machine's public IPv6 address, or leave -url6 out"},
       false},
      {"the listing refused for want of permission",
       [](CheckReport& r) { r.list_error = ServerError(403, "Forbidden.RAM"); },
       {"record web1.example.com A cannot: the zone could not be listed (Forbidden.RAM)",
        kPermission},
       false},
      {"the zone in another account",
       [](CheckReport& r) { r.list_error = ServerError(400, "IncorrectDomainUser"); },
       {"record web1.example.com A cannot: the zone could not be listed (IncorrectDomainUser)",
        "fault Zone: example.com is not in the account of this access key; use a key pair of the "
        "account that holds it, or build kiro for a zone of this account (KIRO_DOMAIN)"},
       false},
      {"the listing got no answer",
       [](CheckReport& r) {
         r.list_error = Error::ApiClient("SDK.TimeoutError", "The request timed out 4 times");
       },
       {"record web1.example.com A cannot: the zone could not be listed (SDK.TimeoutError)",
        "fault the zone example.com could not be listed (SDK.TimeoutError): the DNS API did not "
        "answer; check the network, the proxy variables and KIRO_API_ENDPOINT"},
       false},
  };
  for (const Case& c : cases) {
    CheckReport report = Found({"web1"});
    c.change(report);
    EXPECT_EQ(Middle(report), c.middle) << c.what;
    EXPECT_EQ(RunCouldProceed(report), c.proceeds) << c.what;
  }
}

TEST(CheckPlan, FailedLookupsAreToldOncePerErrorOrCause) {
  CheckReport report = Found({"a", "b", "c", "d", "e"});
  report.lookup_errors = {{"b", Error::ApiClient("SDK.RequestBound", "bound")},
                          {"c", ServerError(403, "Forbidden.RAM")},
                          {"d", ServerError(403, "Forbidden")},
                          {"e", Error::ApiClient("SDK.RequestBound", "bound")}};
  EXPECT_EQ(Middle(report),
            (Lines{"record a.example.com A create 198.51.100.7",
                   "record b.example.com A cannot: its lookup failed (SDK.RequestBound)",
                   "record c.example.com A cannot: its lookup failed (Forbidden.RAM)",
                   "record d.example.com A cannot: its lookup failed (Forbidden)",
                   "record e.example.com A cannot: its lookup failed (SDK.RequestBound)",
                   kBoundFault, kPermission}));
  EXPECT_FALSE(RunCouldProceed(report));
}

TEST(CheckPlan, AClockFarOffIsToldButStopsNothing) {
  const struct {
    int64_t offset;
    const char* fault;
  } cases[] = {
      {120, nullptr},
      {-120, nullptr},
      {7200,
       "fault clock: this machine's clock is 7200 s behind the DNS service's: kiro stamps its "
       "requests with the service's time, so a run proceeds; set the clock right (NTP)"},
      {-121,
       "fault clock: this machine's clock is 121 s ahead of the DNS service's: kiro stamps its "
       "requests with the service's time, so a run proceeds; set the clock right (NTP)"},
  };
  for (const auto& c : cases) {
    CheckReport report = Found({"web1"});
    report.clock_offset = c.offset;
    const Lines lines = PlanLines(report);
    EXPECT_EQ(lines[3], "clock " + std::to_string(c.offset) + " s");
    Lines expected = {"record web1.example.com A create 198.51.100.7"};
    if (c.fault != nullptr) expected.emplace_back(c.fault);
    EXPECT_EQ(Middle(report), expected) << c.offset;
    EXPECT_TRUE(RunCouldProceed(report));
  }
}

TEST(CheckPlan, WhatTheUpdateServerHoldsStopsNothing) {
  using State = UpdateFinding::State;
  constexpr char kUrl[] = "http://u/soft/files/kiro-linux-amd64";
  constexpr char kNoKeyFault[] =
      "fault update: no release key built in: -u never installs anything; build kiro with "
      "KIRO_UPDATE_PUBKEY, or leave -u out";
  const struct {
    State state;
    bool key;
    const char* line;
    Lines faults;
  } cases[] = {
      {State::kNotNewer, true, "not newer: Last-Modified Mon, 01 Jan 2024 10:00:00 GMT", {}},
      {State::kVerified,
       true,
       "newer: Last-Modified Mon, 01 Jan 2024 10:00:00 GMT, 1234 bytes; its signature verifies",
       {}},
      {State::kRefused,
       true,
       "newer: Last-Modified Mon, 01 Jan 2024 10:00:00 GMT, 1234 bytes; its signature does not "
       "verify: why\\x1b",
       {"fault update: the newer build's signature does not verify against the release key, so "
        "a run refuses it: publish http://u/soft/files/kiro-linux-amd64.sig made with the release "
        "key"}},
      {State::kFetchFailed,
       true,
       "newer: Last-Modified Mon, 01 Jan 2024 10:00:00 GMT; download failed: why\\x1b",
       {"fault update: the newer build could not be downloaded: check the update server, the "
        "network and the proxy variables"}},
      {State::kNoKey,
       false,
       "newer: Last-Modified Mon, 01 Jan 2024 10:00:00 GMT; not fetched: no release key built in",
       {kNoKeyFault}},
      {State::kFailed,
       false,
       "failed: why\\x1b",
       {kNoKeyFault,
        "fault update: http://u/soft/files/kiro-linux-amd64 gave no usable answer: check "
        "KIRO_UPDATE_HOST and the update server"}},
  };
  for (const auto& c : cases) {
    CheckReport report = Found({"web1"});
    report.update =
        UpdateFinding{.url = kUrl,
                      .state = c.state,
                      .last_modified = "Mon, 01 Jan 2024 10:00:00 GMT",
                      .length = 1234,
                      .detail = "why\x1b",
                      .key_error = c.key ? Error() : Error::Plain("no release key built in")};
    Lines expected = {"record web1.example.com A create 198.51.100.7",
                      std::string("update ") + kUrl + " " + c.line};
    expected.insert(expected.end(), c.faults.begin(), c.faults.end());
    EXPECT_EQ(Middle(report), expected) << c.line;
    EXPECT_TRUE(RunCouldProceed(report));
  }
}

TEST(CheckPlan, EchoUrlsShowNoUserInformation) {
  CheckReport report = Found({"web1"});
  report.echo = {EchoAnswer{.url = "http://alice:S3cret@down/", .error = Error::Plain("refused")},
                 EchoAnswer{.url = "http://alice:S3cret@echo/", .address = kIp}};
  const Lines lines = PlanLines(report);
  EXPECT_EQ(lines[1], "echo http://***@down/ failed: refused");
  EXPECT_EQ(lines[2], "echo http://***@echo/ 198.51.100.7");
  for (const std::string& line : lines) EXPECT_EQ(line.find("S3cret"), std::string::npos) << line;
}

TEST(CheckPlan, TextFromOutsideStaysOnItsLine) {
  CheckReport report = Found({"web1"});
  report.found.a["web1"] = A("web1", "1.2.3.4\nfault forged");
  report.echo.push_back(EchoAnswer{.url = "http://x/", .error = Error::Plain("a\nb")});
  report.lookup_errors = {};
  for (const std::string& line : PlanLines(report)) {
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  }
  EXPECT_EQ(Middle(report)[0],
            "record web1.example.com A update 1.2.3.4\\nfault forged -> 198.51.100.7");
}

}  // namespace
}  // namespace kiro
