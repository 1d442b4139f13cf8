#include "selfupdate/auto_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/crypto.h"
#include "platform/files.h"
#include "selfupdate/last_modified.h"
#include "selfupdate/swap_script.h"
#include "selfupdate/testing_dir.h"
#include "selfupdate/testing_keys.h"
#include "testing/fake_clock.h"
#include "testing/fake_transport.h"
#include "testing/log_capture.h"

namespace kiro::selfupdate {
namespace {

using testing::FakeTransport;

constexpr int64_t kS = platform::kNanosPerSecond;
// The running executable's modification time: an hour before the fake clock's start.
constexpr int64_t kExeSeconds = 1'600'000'000 - 3600;
constexpr char kNoKeyLine[] =
    "auto update: no release key built in; updates cannot be verified and will not be installed";

// The HTTP date of an instant after 1970, as a server writes it.
std::string HttpDateText(int64_t unix_seconds) {
  static constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const platform::CivilTime t = platform::UtcTime(unix_seconds);
  char buf[64];
  (void)std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                      kDays[(unix_seconds / 86400) % 7], t.day, kMonths[t.month - 1], t.year,
                      t.hour, t.minute, t.second);
  return buf;
}

std::string LocalMinute(int64_t unix_seconds) {
  return FormatMinute(platform::LocalTime(unix_seconds));
}

TEST(HttpDateText, MatchesTheParser) {
  const Result<HttpDate> date = ParseHttpDate(HttpDateText(1136214245));
  ASSERT_TRUE(date.ok());
  EXPECT_EQ(date.value().unix_seconds, 1136214245);
  EXPECT_EQ(HttpDateText(1136214245), "Mon, 02 Jan 2006 15:04:05 GMT");
}

// A task against a fake update server, in a scratch directory that holds the
// "running executable". The server answers from the fields below.
class AutoUpdateTest : public ::testing::Test {
 protected:
  AutoUpdateTest()
      : style_(BuildPathStyle()),
        exe_name_(ExeName(style_, "kiro")),
        exe_path_(JoinPath(style_, dir_.path(), exe_name_)),
        url_(UpdateUrl("update.test", "kiro", build::kSystemName, build::kArchName)) {
    dir_.Write(exe_name_, "running build");
    EXPECT_TRUE(platform::SetFileTimes(exe_path_, kExeSeconds * kS, kExeSeconds * kS).ok());
    transport_.set_responder([this](const platform::HttpRequest& r) { return Serve(r); });
  }

  std::unique_ptr<AutoUpdate> MakeTask(std::string release_key = testkeys::kReleaseKey) {
    AutoUpdateConfig config;
    config.working_dir = dir_.path();
    config.started_as = "kiro";
    config.update_host = "update.test";
    config.release_key = std::move(release_key);
    config.swap_wait_seconds = 0;
    AutoUpdateDeps deps{
        .transport = transport_, .clock = clock_, .sleeper = clock_, .log = log_, .out = out_};
    deps.start_script = [this](const std::string& script, const std::string& dir) {
      started_.emplace_back(script, dir);
      return start_result_;
    };
    deps.exit_process = [this](int status) { exits_.push_back(status); };
    return std::make_unique<AutoUpdate>(std::move(deps), std::move(config));
  }

  FakeTransport::Answer Serve(const platform::HttpRequest& r) {
    if (r.url == url_ && r.method == "HEAD") {
      if (head_error_) return Error::Plain(*head_error_);
      std::vector<platform::HttpHeader> headers;
      if (last_modified_) headers.push_back({"Last-Modified", *last_modified_});
      return FakeTransport::Response(head_status_, "", headers);
    }
    if (r.url == url_ && r.method == "GET") {
      if (get_error_) return Error::Plain(*get_error_);
      platform::HttpResponse response = FakeTransport::Response(200, body_);
      if (body_error_) response.body_error = Error::Plain(*body_error_);
      return response;
    }
    if (r.url == url_ + ".sig" && r.method == "GET" && signature_) {
      return FakeTransport::Response(200, *signature_);
    }
    return FakeTransport::Response(404, "404 page not found\n");
  }

  void ServeNewerBy(int64_t seconds) { last_modified_ = HttpDateText(kExeSeconds + seconds); }

  size_t Requests(const std::string& method, const std::string& url) const {
    size_t n = 0;
    for (const platform::HttpRequest& r : transport_.requests()) {
      n += r.method == method && r.url == url ? 1 : 0;
    }
    return n;
  }

  // The log lines from the first "check..." on, without time stamps.
  std::vector<std::string> Log() const {
    std::vector<std::string> lines = log_sink_.bodies();
    while (!lines.empty() && lines.front().rfind("check...", 0) != 0) lines.erase(lines.begin());
    return lines;
  }

  // The log lines of a check that reads the Last-Modified `seconds` after the
  // executable's time.
  std::vector<std::string> CheckLines(int64_t seconds) const {
    return {"check... " + url_, LocalMinuteUtc(kExeSeconds + seconds) + " " + exe_path_,
            LocalMinute(kExeSeconds + seconds) + " " + exe_path_, LocalMinute(kExeSeconds)};
  }

  static std::string LocalMinuteUtc(int64_t unix_seconds) {
    return FormatMinute(platform::UtcTime(unix_seconds));
  }

  std::string ScratchPath() const { return JoinPath(style_, dir_.path(), "down.tmp"); }
  std::string ScriptName() const {
    return style_ == PathStyle::kWindows ? "kiroagt-update.bat" : "kiroagt-update.sh";
  }
  std::string ScriptPath() const { return JoinPath(style_, dir_.path(), ScriptName()); }

  // Everything is as it was before the attempt: the executable untouched,
  // no backup, no script, no scratch file.
  void ExpectNothingInstalled() const {
    EXPECT_EQ(dir_.Read(exe_name_), "running build");
    EXPECT_FALSE(dir_.Exists(exe_name_ + ".old"));
    EXPECT_FALSE(dir_.Exists(ScriptName()));
    EXPECT_TRUE(started_.empty());
    EXPECT_TRUE(exits_.empty());
  }

  TestingDir dir_;
  const PathStyle style_;
  const std::string exe_name_;
  const std::string exe_path_;
  const std::string url_;
  testing::FakeClock clock_;
  testing::LogCapture log_sink_;
  testing::LogCapture out_;
  Logger log_{clock_, log_sink_};
  FakeTransport transport_;

  // The fake server.
  int head_status_ = 200;
  std::optional<std::string> head_error_;
  std::optional<std::string> last_modified_;
  std::optional<std::string> get_error_;
  std::string body_ = testkeys::kSignedPayload;
  std::optional<std::string> body_error_;
  std::optional<std::string> signature_ =
      platform::Base64Decode(testkeys::kReleaseSignature).value();

  // What the task asked of the process.
  Result<int64_t> start_result_ = int64_t{4242};
  std::vector<std::pair<std::string, std::string>> started_;
  std::vector<int> exits_;
};

TEST(AutoUpdateStart, PrintsTheStartLinesAndTakesTheExecutablePath) {
  const struct {
    const char* system;
    const char* dir;
    const char* started_as;
    std::vector<std::string> lines;
    const char* exe_path;
  } cases[] = {
      {"windows",
       R"(C:\agent)",
       "kiro",
       {R"(C:\agent kiro.exe)", R"(C:\agent C:\agent\kiro.exe)", R"(C:\agent C:\agent\kiro.exe)"},
       R"(C:\agent\kiro.exe)"},
      {"windows",
       R"(C:\agent)",
       R"(bin\..\My Kiro.EXE)",
       {R"(C:\agent bin\..\My Kiro.EXE)", R"(C:\agent C:\agent\My Kiro.EXE)",
        R"(C:\agent C:\agent\My Kiro.EXE)"},
       R"(C:\agent\My Kiro.EXE)"},
      {"windows",
       R"(C:\agent)",
       R"(D:\opt\kiro)",
       {R"(C:\agent D:\opt\kiro.exe)"},
       R"(D:\opt\kiro.exe)"},
      {"windows",
       R"(C:\agent)",
       R"(\\nas\bin\kiro.exe)",
       {R"(C:\agent \\nas\bin\kiro.exe)"},
       R"(\\nas\bin\kiro.exe)"},
      {"linux",
       "/opt/kiro",
       "./kiro",
       {"/opt/kiro ./kiro", "/opt/kiro /opt/kiro/kiro", "/opt/kiro /opt/kiro/kiro"},
       "/opt/kiro/kiro"},
      {"linux", "/opt/kiro", "/usr/bin/kiro", {"/opt/kiro /usr/bin/kiro"}, "/usr/bin/kiro"},
  };
  for (const auto& c : cases) {
    testing::FakeClock clock;
    testing::LogCapture log_sink;
    testing::LogCapture out;
    Logger log(clock, log_sink);
    FakeTransport transport;
    AutoUpdateConfig config;
    config.system = c.system;
    config.working_dir = c.dir;
    config.started_as = c.started_as;
    config.release_key = testkeys::kReleaseKey;
    AutoUpdate task(
        AutoUpdateDeps{
            .transport = transport, .clock = clock, .sleeper = clock, .log = log, .out = out},
        config);
    task.Start();
    std::vector<std::string> expected;
    for (const std::string& line : c.lines) expected.push_back(line + "\n");
    EXPECT_EQ(out.lines(), expected) << c.started_as;
    EXPECT_EQ(task.exe_path(), c.exe_path);
    EXPECT_TRUE(log_sink.lines().empty()) << c.started_as;
    EXPECT_EQ(transport.request_count(), 0u);
  }
}

TEST(AutoUpdateConfigFor, TakesTheUpdateHostFromTheEnvironmentWhenSet) {
  const auto env = [](const std::optional<std::string>& value) {
    return [value](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "KIRO_UPDATE_HOST") return value;
      return std::nullopt;
    };
  };
  AutoUpdateConfig config = AutoUpdateConfigFor("/w", "kiro", env("127.0.0.1:8080"));
  EXPECT_EQ(config.working_dir, "/w");
  EXPECT_EQ(config.started_as, "kiro");
  EXPECT_EQ(config.update_host, "127.0.0.1:8080");
  EXPECT_EQ(config.release_key, build::kUpdatePubKey);
  EXPECT_EQ(config.system, build::kSystemName);
  EXPECT_EQ(AutoUpdateConfigFor("/w", "kiro", env(std::nullopt)).update_host, build::kUpdateHost);
  EXPECT_EQ(AutoUpdateConfigFor("/w", "kiro", env("")).update_host, build::kUpdateHost);
}

TEST_F(AutoUpdateTest, InstallsANewerSignedBuildAndHandsOver) {
  ServeNewerBy(61);
  dir_.Write("down.tmp", std::string(100000, 'x'));  // an earlier, longer attempt
  std::unique_ptr<AutoUpdate> task = MakeTask();
  task->Start();
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kExited);

  std::vector<std::string> expected = CheckLines(61);
  expected.insert(expected.end(),
                  {"get... " + url_, "save... " + ScratchPath(), "update... " + ScriptPath(),
                   "Exit to Update...", "bat.Pid= 4242"});
  EXPECT_EQ(Log(), expected);
  EXPECT_TRUE(task->need_update());

  // The download, whole and alone, carrying the server's time.
  EXPECT_EQ(dir_.Read("down.tmp"), testkeys::kSignedPayload);
  const Result<platform::FileInfo> info = platform::StatFile(ScratchPath());
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value().mtime_nanos, (kExeSeconds + 61) * kS);
  // The script for the executable's base name, started in the working
  // directory; then the process is told to end with status 0.
  EXPECT_EQ(dir_.Read(ScriptName()), style_ == PathStyle::kWindows
                                         ? RenderBatchScript(exe_name_)
                                         : RenderShellScript(exe_name_, 0));
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0].first, ScriptPath());
  EXPECT_EQ(started_[0].second, dir_.path());
  EXPECT_EQ(exits_, std::vector<int>{0});
  // The running executable is the script's business alone.
  EXPECT_EQ(dir_.Read(exe_name_), "running build");
  EXPECT_EQ(Requests("GET", url_ + ".sig"), 1u);
}

TEST_F(AutoUpdateTest, OnlyMoreThanSixtySecondsNewerIsAnUpdate) {
  const struct {
    int64_t newer_by;
    bool update;
  } cases[] = {{60, false}, {61, true}, {0, false}, {-3600, false}, {86400, true}};
  for (const auto& c : cases) {
    ServeNewerBy(c.newer_by);
    std::unique_ptr<AutoUpdate> task = MakeTask();
    task->Start();
    log_sink_.Clear();
    const AutoUpdate::PassEnd end = task->Pass();
    EXPECT_EQ(task->need_update(), c.update) << c.newer_by;
    EXPECT_EQ(end, c.update ? AutoUpdate::PassEnd::kExited : AutoUpdate::PassEnd::kWatch)
        << c.newer_by;
    if (!c.update) {
      EXPECT_EQ(Log(), CheckLines(c.newer_by));
    }
  }
}

TEST_F(AutoUpdateTest, AMissingLastModifiedIsLoggedWithItsEmptyText) {
  std::unique_ptr<AutoUpdate> task = MakeTask();
  task->Start();
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kWatch);
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "check... " + url_,
                       R"(解析Last-Modified错误:  parsing time "" as "Mon, 02 Jan 2006 15:04:05 )"
                       R"(MST": cannot parse "" as "Mon")"}));
  EXPECT_FALSE(task->need_update());

  last_modified_ = "2006-01-02T15:04:05Z";
  log_sink_.Clear();
  task->Pass();
  ASSERT_EQ(Log().size(), 2u);
  EXPECT_EQ(Log()[1].rfind("解析Last-Modified错误: 2006-01-02T15:04:05Z parsing time ", 0), 0u)
      << Log()[1];
  // A header with a line end and a terminal escape stays on its line.
  last_modified_ = "x\r\n2021/01/01 00:00:00 Exit to Update...\x1b[2J";
  log_sink_.Clear();
  task->Pass();
  ASSERT_EQ(Log().size(), 2u);
  EXPECT_EQ(
      Log()[1].rfind("解析Last-Modified错误: x\\r\\n2021/01/01 00:00:00 Exit to Update...\\x1b[2J "
                     "parsing time ",
                     0),
      0u)
      << Log()[1];
  EXPECT_EQ(Log()[1].find_first_of("\n\x1b"), std::string::npos) << Log()[1];
}

TEST_F(AutoUpdateTest, AFailedHeadOrOtherStatusLeavesOnlyTheCheckLine) {
  ServeNewerBy(3600);
  std::unique_ptr<AutoUpdate> task = MakeTask();
  task->Start();
  for (const int status : {404, 500, 204, 301}) {
    head_status_ = status;
    log_sink_.Clear();
    EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kWatch) << status;
    EXPECT_EQ(Log(), std::vector<std::string>{"check... " + url_}) << status;
  }
  head_error_ = "connection refused";
  log_sink_.Clear();
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kWatch);
  EXPECT_EQ(Log(), std::vector<std::string>{"check... " + url_});
  EXPECT_FALSE(task->need_update());
  EXPECT_EQ(Requests("GET", url_), 0u);
}

TEST_F(AutoUpdateTest, AnExecutableThatCannotBeExaminedIsLogged) {
  ServeNewerBy(3600);
  std::filesystem::remove(exe_path_);
  const std::string stat_error = platform::StatFile(exe_path_).error().Text();
  std::unique_ptr<AutoUpdate> task = MakeTask();
  task->Start();
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kWatch);
  std::vector<std::string> expected = CheckLines(3600);
  expected.back() = "Err " + exe_path_ + " " + stat_error;
  EXPECT_EQ(Log(), expected);
  EXPECT_FALSE(task->need_update());
}

TEST_F(AutoUpdateTest, PausesSixtySecondsWhileWatchingAndThirtyAfterAFailedAttempt) {
  std::unique_ptr<AutoUpdate> task = MakeTask();
  task->Start();
  ServeNewerBy(60);
  EXPECT_TRUE(task->Step());
  EXPECT_TRUE(task->Step());
  signature_.reset();  // every attempt fails now
  ServeNewerBy(61);
  EXPECT_TRUE(task->Step());
  EXPECT_TRUE(task->Step());
  EXPECT_EQ(clock_.sleeps(), (std::vector<int64_t>{60 * kS, 60 * kS, 30 * kS, 30 * kS}));
  signature_ = platform::Base64Decode(testkeys::kReleaseSignature).value();
  EXPECT_FALSE(task->Step());  // handed over: no pause
  EXPECT_EQ(clock_.sleeps().size(), 4u);
  EXPECT_EQ(exits_, std::vector<int>{0});
}

TEST_F(AutoUpdateTest, OnceDueAttemptsGoOnWhateverLaterChecksSay) {
  ServeNewerBy(120);
  signature_.reset();
  std::unique_ptr<AutoUpdate> task = MakeTask();
  task->Start();
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kRetry);
  ASSERT_TRUE(task->need_update());

  // The server stops answering the HEAD, then claims an older file: the flag
  // stays and each pass still makes an attempt.
  head_error_ = "connection refused";
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kRetry);
  head_error_.reset();
  ServeNewerBy(-3600);
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kRetry);
  EXPECT_TRUE(task->need_update());
  EXPECT_EQ(Requests("GET", url_), 3u);

  // The download carries the latest Last-Modified that could be read.
  signature_ = platform::Base64Decode(testkeys::kReleaseSignature).value();
  head_error_ = "connection refused";
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kExited);
  const Result<platform::FileInfo> info = platform::StatFile(ScratchPath());
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value().mtime_nanos, (kExeSeconds - 3600) * kS);
}

TEST_F(AutoUpdateTest, RefusesADownloadThatFailsVerification) {
  const std::string good_signature = *signature_;
  const std::string sig_url = url_ + ".sig";
  std::string tampered = testkeys::kSignedPayload;
  tampered[0] ^= 1;
  const struct {
    const char* what;
    std::string body;
    std::optional<std::string> signature;
    std::string reason;
  } cases[] = {
      {"missing signature", testkeys::kSignedPayload, std::nullopt, "status 404"},
      {"garbage signature", testkeys::kSignedPayload, "garbage", "malformed signature"},
      {"truncated signature", testkeys::kSignedPayload, good_signature.substr(0, 30),
       "malformed signature"},
      {"other key", testkeys::kSignedPayload,
       platform::Base64Decode(testkeys::kOtherSignature).value(), "signature does not match"},
      {"tampered file", tampered, good_signature, "signature does not match"},
      {"truncated file", std::string(testkeys::kSignedPayload).substr(0, 10), good_signature,
       "signature does not match"},
      {"an error page", "<html>502 Bad Gateway</html>", good_signature, "signature does not match"},
  };
  for (const auto& c : cases) {
    ServeNewerBy(61);
    body_ = c.body;
    signature_ = c.signature;
    std::unique_ptr<AutoUpdate> task = MakeTask();
    task->Start();
    log_sink_.Clear();
    EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kRetry) << c.what;
    std::vector<std::string> expected = CheckLines(61);
    expected.insert(expected.end(), {"get... " + url_, "save... " + ScratchPath(),
                                     "verify err signature " + sig_url + ": " + c.reason +
                                         "; update refused, " + ScratchPath() + " deleted"});
    EXPECT_EQ(Log(), expected) << c.what;
    EXPECT_FALSE(dir_.Exists("down.tmp")) << c.what;
    ExpectNothingInstalled();
  }
}

TEST_F(AutoUpdateTest, WithoutAKeyNothingIsEverDownloadedAndTheLogSaysSoOnce) {
  ServeNewerBy(3600);
  std::unique_ptr<AutoUpdate> task = MakeTask("");
  task->Start();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(task->Step());
  EXPECT_TRUE(task->need_update());
  const std::vector<std::string> lines = log_sink_.bodies();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], kNoKeyLine);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kNoKeyLine), 1);
  EXPECT_EQ(Requests("GET", url_), 0u);
  EXPECT_EQ(Requests("GET", url_ + ".sig"), 0u);
  EXPECT_EQ(clock_.sleeps(), (std::vector<int64_t>{60 * kS, 60 * kS, 60 * kS}));
  EXPECT_FALSE(dir_.Exists("down.tmp"));
  ExpectNothingInstalled();
}

TEST_F(AutoUpdateTest, AnUnusableKeyIsNoKey) {
  ServeNewerBy(3600);
  std::unique_ptr<AutoUpdate> task = MakeTask("AAAA");
  task->Start();
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kWatch);
  EXPECT_EQ(log_sink_.bodies()[0],
            "auto update: release key: malformed public key; updates cannot be verified and will "
            "not be installed");
  EXPECT_EQ(Requests("GET", url_), 0u);
  ExpectNothingInstalled();
}

TEST_F(AutoUpdateTest, AFailedCopyKeepsThePartialFileForTheNextAttempt) {
  ServeNewerBy(61);
  body_ = "kiro bu";
  body_error_ = "read tcp 127.0.0.1:1->127.0.0.1:2: connection reset by peer";
  std::unique_ptr<AutoUpdate> task = MakeTask();
  task->Start();
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kRetry);
  std::vector<std::string> expected = CheckLines(61);
  expected.insert(expected.end(),
                  {"get... " + url_, "save... " + ScratchPath(), "save err " + *body_error_});
  EXPECT_EQ(Log(), expected);
  EXPECT_EQ(dir_.Read("down.tmp"), "kiro bu");
  EXPECT_EQ(Requests("GET", url_ + ".sig"), 0u);
  ExpectNothingInstalled();

  // The next attempt empties it first and succeeds.
  body_ = testkeys::kSignedPayload;
  body_error_.reset();
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kExited);
  EXPECT_EQ(dir_.Read("down.tmp"), testkeys::kSignedPayload);
}

TEST_F(AutoUpdateTest, FailuresWithoutALineOfTheirOwn) {
  const struct {
    const char* what;
    bool get_fails;
    std::string taken;              // a directory is put under this name, or nothing
    std::vector<std::string> tail;  // the log lines after the check's
  } cases[] = {
      {"failed GET", true, "", {"get... " + url_}},
      {"scratch file can't be created", false, "down.tmp", {"get... " + url_}},
      {"script can't be written",
       false,
       ScriptName(),
       {"get... " + url_, "save... " + ScratchPath()}},
  };
  for (const auto& c : cases) {
    ServeNewerBy(61);
    if (c.get_fails) get_error_ = "connection refused";
    if (!c.taken.empty()) std::filesystem::create_directory(dir_ / c.taken);
    std::unique_ptr<AutoUpdate> task = MakeTask();
    task->Start();
    log_sink_.Clear();
    EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kRetry) << c.what;
    std::vector<std::string> expected = CheckLines(61);
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(Log(), expected) << c.what;
    EXPECT_EQ(dir_.Read(exe_name_), "running build") << c.what;
    EXPECT_TRUE(started_.empty()) << c.what;
    get_error_.reset();
    if (!c.taken.empty()) std::filesystem::remove_all(dir_ / c.taken);
  }
}

TEST_F(AutoUpdateTest, AScriptThatCannotStartIsLoggedAndRetried) {
  ServeNewerBy(61);
  start_result_ = Error::Plain("start /bin/sh x: permission denied");
  std::unique_ptr<AutoUpdate> task = MakeTask();
  task->Start();
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kRetry);
  const std::vector<std::string> log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Err " + ScriptPath() + " start /bin/sh x: permission denied");
  EXPECT_EQ(started_.size(), 1u);
  EXPECT_TRUE(exits_.empty());
  EXPECT_EQ(dir_.Read(exe_name_), "running build");
}

TEST_F(AutoUpdateTest, TheDownloadIsStreamedToDiskNeverHeldWhole) {
  ServeNewerBy(61);
  // A large body that the server hands over piece by piece; before each
  // piece, all earlier ones must already be in the file.
  std::string whole;
  for (int i = 0; i < 256; ++i) whole += std::string(16384, static_cast<char>('a' + i % 26));
  transport_.set_responder([&](const platform::HttpRequest& r) -> FakeTransport::Answer {
    if (r.method == "GET" && r.url == url_) {
      EXPECT_NE(r.sink, nullptr);
      if (r.sink == nullptr) return Error::Plain("no sink");
      EXPECT_GE(r.max_body_bytes, whole.size());
      for (size_t at = 0; at < whole.size(); at += 16384) {
        const Error refused = r.sink->Write(std::string_view(whole).substr(at, 16384));
        if (!refused.ok()) return Error::Plain(refused.Text());
        const Result<platform::FileInfo> info = platform::StatFile(ScratchPath());
        EXPECT_TRUE(info.ok() && info.value().size == static_cast<int64_t>(at + 16384));
      }
      return FakeTransport::Response(200);  // the body went to the sink
    }
    if (r.method == "GET" && r.url == url_ + ".sig") return FakeTransport::Response(404);
    return Serve(r);
  });
  std::unique_ptr<AutoUpdate> task = MakeTask();
  task->Start();
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kRetry);  // unsigned: refused after the copy
  const std::vector<std::string> log = Log();
  ASSERT_EQ(log.size(), 7u);
  EXPECT_EQ(log[5], "save... " + ScratchPath());
  EXPECT_EQ(log[6].rfind("verify err ", 0), 0u);
}

}  // namespace
}  // namespace kiro::selfupdate
