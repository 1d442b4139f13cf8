#include "testing/sim_server.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <array>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/crypto.h"
#include "platform/files.h"
#include "testing/test_program.h"

#ifndef KIRO_SOURCE_DIR
#error "KIRO_SOURCE_DIR must name the source tree"
#endif

namespace kiro::testing {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(30);
constexpr auto kReadyPoll = std::chrono::milliseconds(20);
constexpr int64_t kStopGraceMs = 5000;
constexpr int64_t kControlConnectTimeoutMs = 2000;
constexpr int64_t kControlTimeoutMs = 10000;
constexpr size_t kMaxReadyFileBytes = size_t{64} * 1024;
constexpr size_t kMaxLogBytes = 1 << 20;
constexpr size_t kLogTailBytes = 2000;

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

std::string_view FaultKindName(SimFaultKind kind) {
  switch (kind) {
    case SimFaultKind::kStatus:
      return "status";
    case SimFaultKind::kHtml:
      return "html";
    case SimFaultKind::kMalformedJson:
      return "malformed_json";
    case SimFaultKind::kLocationSuccessFalse:
      return "location_success_false";
    case SimFaultKind::kLocationEmpty:
      return "location_empty";
    case SimFaultKind::kLocationLowercase:
      return "location_lowercase";
    case SimFaultKind::kReset:
      return "reset";
    case SimFaultKind::kDelay:
      return "delay";
    case SimFaultKind::kHang:
      return "hang";
    case SimFaultKind::kTruncate:
      return "truncate";
  }
  return "";
}

void Key(JsonWriter& w, std::string_view key) {
  w.Key(key.data(), static_cast<rapidjson::SizeType>(key.size()));
}

void String(JsonWriter& w, std::string_view value) {
  w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

// Text of a string member; empty when it is missing or not a string.
std::string Text(const rapidjson::Value& object, const char* key) {
  if (!object.IsObject()) return "";
  const auto it = object.FindMember(key);
  if (it == object.MemberEnd() || !it->value.IsString()) return "";
  return {it->value.GetString(), it->value.GetStringLength()};
}

int Int(const rapidjson::Value& object, const char* key) {
  if (!object.IsObject()) return 0;
  const auto it = object.FindMember(key);
  if (it == object.MemberEnd() || !it->value.IsInt()) return 0;
  return it->value.GetInt();
}

std::vector<platform::HttpHeader> Headers(const rapidjson::Value& object) {
  std::vector<platform::HttpHeader> headers;
  const auto it = object.FindMember("headers");
  if (it == object.MemberEnd() || !it->value.IsArray()) return headers;
  for (const auto& pair : it->value.GetArray()) {
    if (pair.IsArray() && pair.Size() == 2 && pair[0].IsString() && pair[1].IsString()) {
      headers.push_back({pair[0].GetString(), pair[1].GetString()});
    }
  }
  return headers;
}

Result<rapidjson::Document> ParseJson(const std::string& text, std::string_view what) {
  rapidjson::Document doc;
  doc.Parse(text.c_str(), text.size());
  if (doc.HasParseError() || !doc.IsObject()) {
    return Error::Plain(std::string(what) + ": not a JSON object: " + text);
  }
  return doc;
}

// The array under `key` of a control answer, or an error.
Result<rapidjson::Document> ParseList(const std::string& text, const char* key) {
  Result<rapidjson::Document> doc = ParseJson(text, "simulator answer");
  if (!doc.ok()) return doc.error();
  const auto it = doc.value().FindMember(key);
  if (it == doc.value().MemberEnd() || !it->value.IsArray()) {
    return Error::Plain(std::string("simulator answer without \"") + key + "\": " + text);
  }
  return doc;
}

Error StatusOf(const Result<std::string>& result) { return result.ok() ? Error() : result.error(); }

Result<std::string> RandomHex(size_t bytes) {
  std::vector<uint8_t> random(bytes);
  if (Error err = platform::RandomSource::System().Fill(random)) return err;
  static constexpr std::array<char, 16> kDigits = {'0', '1', '2', '3', '4', '5', '6', '7',
                                                   '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
  std::string hex;
  for (uint8_t b : random) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0xf]);
  }
  return hex;
}

std::string LogTail(const std::string& log_path) {
  Result<std::string> log = platform::ReadSmallFile(log_path, kMaxLogBytes);
  if (!log.ok()) return "";
  const std::string& text = log.value();
  return "\n--- " + log_path + " ---\n" +
         (text.size() > kLogTailBytes ? text.substr(text.size() - kLogTailBytes) : text);
}

}  // namespace

bool SimServer::PythonFound() { return FindTestProgram("python3").ok(); }

Result<std::unique_ptr<SimServer>> SimServer::Start() {
  Result<std::string> python = FindTestProgram("python3");
  if (!python.ok()) return python.error();
  // A fresh folder each time, so a ready file found there is this child's.
  Result<std::string> suffix = RandomHex(8);
  if (!suffix.ok()) return suffix.error();
  const std::string state_dir = ::testing::TempDir() + "kiro-sim-" + suffix.value();
  const std::string log_path = state_dir + "/sim.log";
  Result<std::unique_ptr<platform::ChildProcess>> child = platform::ChildProcess::Start({
      python.value(),
      std::string(KIRO_SOURCE_DIR) + "/tools/sim/sim.py",
      "--state-dir",
      state_dir,
      "--exit-with-parent",
      "--cleanup",
      "--log-file",
      log_path,
  });
  if (!child.ok()) return Error::Plain("start the simulator", child.error());
  std::unique_ptr<SimServer> sim(new SimServer(std::move(child).value(), state_dir));

  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // The simulator writes the ready file whole, under its final name.
    Result<std::string> ready =
        platform::ReadSmallFile(state_dir + "/sim.json", kMaxReadyFileBytes);
    if (ready.ok()) {
      if (Error err = sim->LoadReadyFile(ready.value())) return err;
      return sim;
    }
    if (!sim->child_->Running()) {
      return Error::Plain("the simulator ended before it was ready" + LogTail(log_path));
    }
    std::this_thread::sleep_for(kReadyPoll);
  }
  return Error::Plain("the simulator was not ready within 30 s" + LogTail(log_path));
}

SimServer::SimServer(std::unique_ptr<platform::ChildProcess> child, std::string state_dir)
    : child_(std::move(child)),
      state_dir_(std::move(state_dir)),
      transport_(platform::HttpTransport::Create({})) {}

SimServer::~SimServer() { child_->Stop(kStopGraceMs); }

Error SimServer::LoadReadyFile(const std::string& text) {
  Result<rapidjson::Document> doc = ParseJson(text, "simulator ready file");
  if (!doc.ok()) return doc.error();
  api_port_ = Int(doc.value(), "api_port");
  http_port_ = Int(doc.value(), "http_port");
  ca_file_ = Text(doc.value(), "ca_file");
  http6_base_ = Text(doc.value(), "http6_base");
  if (api_port_ <= 0 || http_port_ <= 0 || ca_file_.empty()) {
    return Error::Plain("simulator ready file without ports or CA file: " + text);
  }
  return {};
}

std::string SimServer::api_host() const { return "localhost:" + std::to_string(api_port_); }

std::string SimServer::update_host() const { return "127.0.0.1:" + std::to_string(http_port_); }

std::string SimServer::echo_url() const { return "http://" + update_host() + "/myip.php"; }

std::string SimServer::echo6_url() const {
  return http6_base_.empty() ? std::string() : http6_base_ + "/myip.php";
}

Result<std::string> SimServer::Control(std::string_view method, std::string_view path,
                                       std::string_view json) {
  platform::HttpRequest request;
  request.method = std::string(method);
  request.url = "http://" + update_host() + std::string(path);
  if (!json.empty()) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::string(json);
  }
  request.connect_timeout_ms = kControlConnectTimeoutMs;
  request.timeout_ms = kControlTimeoutMs;
  platform::HttpResult response = [&] {
    const MutexLock lock(mu_);
    return transport_->Send(request);
  }();
  const std::string call = "simulator control " + request.method + " " + std::string(path);
  if (!response.ok()) return Error::Plain(call, response.error());
  const platform::HttpResponse& r = response.value();
  if (r.body_error) return Error::Plain(call, r.body_error);
  if (r.status != 200) return Error::Plain(call + ": " + std::to_string(r.status) + " " + r.body);
  return r.body;
}

Error SimServer::Reset() { return StatusOf(Control("POST", "/control/reset")); }

Error SimServer::SeedZone(std::string_view domain, const std::vector<SimRecord>& records) {
  rapidjson::StringBuffer out;
  JsonWriter w(out);
  w.StartObject();
  Key(w, "domain");
  String(w, domain);
  Key(w, "records");
  w.StartArray();
  for (const SimRecord& r : records) {
    w.StartObject();
    Key(w, "RR");
    String(w, r.rr);
    Key(w, "Type");
    String(w, r.type);
    Key(w, "Value");
    String(w, r.value);
    if (!r.record_id.empty()) {
      Key(w, "RecordId");
      String(w, r.record_id);
    }
    Key(w, "TTL");
    w.Int(r.ttl);
    if (r.locked) {
      Key(w, "Locked");
      w.Bool(true);
    }
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return StatusOf(Control("POST", "/control/zone", out.GetString()));
}

Result<std::vector<SimRecord>> SimServer::Zone(std::string_view domain) {
  std::string path = "/control/zone?domain=";
  for (char c : domain) {
    // Zone names are plain host names; anything else is sent encoded.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '-';
    if (plain) {
      path.push_back(c);
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      const auto byte = static_cast<unsigned char>(c);
      path += {'%', kHex[byte >> 4], kHex[byte & 0xf]};
    }
  }
  Result<std::string> answer = Control("GET", path);
  if (!answer.ok()) return answer.error();
  Result<rapidjson::Document> doc = ParseList(answer.value(), "records");
  if (!doc.ok()) return doc.error();
  std::vector<SimRecord> records;
  for (const auto& r : doc.value()["records"].GetArray()) {
    const auto locked = r.FindMember("Locked");
    records.push_back(
        {Text(r, "RR"), Text(r, "Type"), Text(r, "Value"), Text(r, "RecordId"), Int(r, "TTL"),
         locked != r.MemberEnd() && locked->value.IsBool() && locked->value.GetBool()});
  }
  return records;
}

Error SimServer::SetEcho(std::string_view body, int status, int family) {
  rapidjson::StringBuffer out;
  JsonWriter w(out);
  w.StartObject();
  Key(w, "body");
  String(w, body);
  Key(w, "status");
  w.Int(status);
  Key(w, "family");
  w.Int(family);
  w.EndObject();
  return StatusOf(Control("POST", "/control/echo", out.GetString()));
}

Error SimServer::AddFaults(const std::vector<SimFault>& faults) {
  rapidjson::StringBuffer out;
  JsonWriter w(out);
  w.StartObject();
  Key(w, "faults");
  w.StartArray();
  for (const SimFault& f : faults) {
    w.StartObject();
    Key(w, "match");
    String(w, f.match);
    if (!f.params.empty()) {
      Key(w, "params");
      w.StartObject();
      for (const auto& [name, value] : f.params) {
        Key(w, name);
        String(w, value);
      }
      w.EndObject();
    }
    Key(w, "kind");
    String(w, FaultKindName(f.kind));
    Key(w, "count");
    w.Int(f.count);
    if (f.status != 0) {
      Key(w, "status");
      w.Int(f.status);
    }
    if (f.body) {
      Key(w, "body");
      String(w, *f.body);
    }
    if (!f.content_type.empty()) {
      Key(w, "content_type");
      String(w, f.content_type);
    }
    if (!f.code.empty()) {
      Key(w, "code");
      String(w, f.code);
    }
    if (!f.message.empty()) {
      Key(w, "message");
      String(w, f.message);
    }
    Key(w, "seconds");
    w.Double(f.delay_seconds);
    if (f.truncate_bytes >= 0) {
      Key(w, "bytes");
      w.Int(f.truncate_bytes);
    }
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return StatusOf(Control("POST", "/control/faults", out.GetString()));
}

Error SimServer::ClearFaults() { return StatusOf(Control("POST", "/control/faults/clear")); }

Result<std::vector<SimApiRequest>> SimServer::ApiRequests(std::string_view action) {
  Result<std::string> answer = Control("GET", "/control/requests");
  if (!answer.ok()) return answer.error();
  Result<rapidjson::Document> doc = ParseList(answer.value(), "requests");
  if (!doc.ok()) return doc.error();
  std::vector<SimApiRequest> requests;
  for (const auto& r : doc.value()["requests"].GetArray()) {
    SimApiRequest request;
    request.action = Text(r, "action");
    if (!action.empty() && request.action != action) continue;
    request.method = Text(r, "method");
    request.path = Text(r, "path");
    request.query = Text(r, "query");
    request.body = Text(r, "body");
    request.status = Int(r, "status");
    request.code = Text(r, "code");
    request.fault = Text(r, "fault");
    request.headers = Headers(r);
    const auto params = r.FindMember("params");
    if (params != r.MemberEnd() && params->value.IsObject()) {
      for (const auto& p : params->value.GetObject()) {
        if (p.value.IsString()) {
          request.params[p.name.GetString()] = {p.value.GetString(), p.value.GetStringLength()};
        }
      }
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

Result<std::vector<SimHttpRequest>> SimServer::HttpRequests() {
  Result<std::string> answer = Control("GET", "/control/http-requests");
  if (!answer.ok()) return answer.error();
  Result<rapidjson::Document> doc = ParseList(answer.value(), "requests");
  if (!doc.ok()) return doc.error();
  std::vector<SimHttpRequest> requests;
  for (const auto& r : doc.value()["requests"].GetArray()) {
    requests.push_back(
        {Text(r, "kind"), Text(r, "method"), Text(r, "path"), Headers(r), Text(r, "fault")});
  }
  return requests;
}

Error SimServer::ClearRequests() { return StatusOf(Control("POST", "/control/requests/clear")); }

Error SimServer::PutUpdateFile(std::string_view name, std::string_view content,
                               std::optional<int64_t> last_modified_unix,
                               std::optional<std::string_view> signature) {
  const auto base64 = [](std::string_view bytes) {
    return platform::Base64Encode({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  };
  rapidjson::StringBuffer out;
  JsonWriter w(out);
  w.StartObject();
  Key(w, "name");
  String(w, name);
  Key(w, "content_b64");
  String(w, base64(content));
  Key(w, "last_modified");
  if (last_modified_unix) {
    w.Int64(*last_modified_unix);
  } else {
    w.Null();
  }
  Key(w, "sig_b64");
  if (signature) {
    String(w, base64(*signature));
  } else {
    w.Null();
  }
  w.EndObject();
  return StatusOf(Control("POST", "/control/update-file", out.GetString()));
}

Error SimServer::SetAccessKeys(const std::map<std::string, std::string>& keys) {
  rapidjson::StringBuffer out;
  JsonWriter w(out);
  w.StartObject();
  Key(w, "access_keys");
  w.StartObject();
  for (const auto& [id, secret] : keys) {
    Key(w, id);
    String(w, secret);
  }
  w.EndObject();
  w.EndObject();
  return StatusOf(Control("POST", "/control/settings", out.GetString()));
}

Error SimServer::SetTimestampCheck(bool on, int64_t window_seconds) {
  rapidjson::StringBuffer out;
  JsonWriter w(out);
  w.StartObject();
  Key(w, "check_timestamp");
  w.Bool(on);
  Key(w, "timestamp_skew");
  w.Int64(window_seconds);
  w.EndObject();
  return StatusOf(Control("POST", "/control/settings", out.GetString()));
}

Error SimServer::SetLocationEndpoint(std::string_view host) {
  rapidjson::StringBuffer out;
  JsonWriter w(out);
  w.StartObject();
  Key(w, "location_endpoint");
  String(w, host);
  w.EndObject();
  return StatusOf(Control("POST", "/control/settings", out.GetString()));
}

Error SimServer::SetRecordLocked(std::string_view record_id, bool locked) {
  rapidjson::StringBuffer out;
  JsonWriter w(out);
  w.StartObject();
  Key(w, "RecordId");
  String(w, record_id);
  Key(w, "Locked");
  w.Bool(locked);
  w.EndObject();
  return StatusOf(Control("POST", "/control/record", out.GetString()));
}

}  // namespace kiro::testing
