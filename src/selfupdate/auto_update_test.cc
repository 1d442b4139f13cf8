#include "selfupdate/auto_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/crypto.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "selfupdate/last_modified.h"
#include "selfupdate/probation_files.h"
#include "selfupdate/swap_script.h"
#include "testing/fake_clock.h"
#include "testing/fake_random.h"
#include "testing/fake_transport.h"
#include "testing/log_capture.h"
#include "testing/testing_dir.h"
#include "testing/testing_keys.h"

namespace kiro::selfupdate {
namespace {

using testing::FakeTransport;
using testing::TestingDir;

// Clock readings, recorded sleeps and file times are in nanoseconds, while the tables below are in
// seconds; this factor converts between them.
constexpr int64_t kS = platform::kNanosPerSecond;
// The fake clock's start.
constexpr int64_t kStartNanos = 1'600'000'000 * kS;
// Goes in as the process the script waits for, and comes back in the rendered script and in the
// lock's note "swap 4711". It differs from the 4242 that the fake script start reports, so a
// mix-up of the two ids would show.
constexpr int64_t kAgentPid = 4711;
// The running executable's modification time: an hour before the fake clock's start.
constexpr int64_t kExeSeconds = 1'600'000'000 - 3600;
// The exact line for an empty key. A key that is present but cannot be used gives a line of its
// own, which names the reason.
constexpr char kNoKeyLine[] =
    "auto update: no release key built in; updates cannot be verified and will not be installed";

// The HTTP date of an instant after 1970, as a server writes it.
std::string HttpDateText(int64_t unix_seconds) {
  // Starts with Thursday because 1 January 1970 was one, so the day count modulo 7 is the index.
  // For 1136214245 the day count is 13150, the remainder is 4, and that picks "Mon". A time before
  // 1970 could give a negative index, hence the limit in the comment above.
  static constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The month counts from 1 and the name table from 0, so the index below subtracts one.
  const platform::CivilTime t = platform::UtcTime(unix_seconds);
  char buf[64];
  (void)std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                      kDays[(unix_seconds / 86400) % 7], t.day, kMonths[t.month - 1], t.year,
                      t.hour, t.minute, t.second);
  // The array is converted to a std::string here, so the caller gets its own copy and nothing
  // points into the local buffer.
  return buf;
}

// The result depends on the time zone of the machine that runs the test, so expected log lines
// have to be computed with this and cannot be written out as literals.
std::string LocalMinute(int64_t unix_seconds) {
  return FormatMinute(platform::LocalTime(unix_seconds));
}

// Checks the helper itself, in both directions, because nearly every test below feeds its output
// to the task: an error in it would otherwise look like an error in the updater. 1136214245 is
// 13150 days and 54245 s, which is 15:04:05.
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
  // The initialisers build on one another: the style decides the executable's file name, and the
  // name with the scratch folder gives its path. They run in the order in which the members are
  // declared, not in the order written here.
  AutoUpdateTest()
      : style_(BuildPathStyle()),
        exe_name_(ExeName(style_, "kiro")),
        exe_path_(JoinPath(style_, dir_.path(), exe_name_)),
        url_(UpdateUrl("update.test", "kiro", build::kSystemName, build::kArchName)) {
    dir_.Write(exe_name_, "running build");
    // Must follow the write, which would otherwise leave the real current time on the file. Every
    // comparison with the server's Last-Modified starts from this value.
    EXPECT_TRUE(platform::SetFileTimes(exe_path_, kExeSeconds * kS, kExeSeconds * kS).ok());
    // The lambda reads the fixture's fields when a request arrives, so a test can change the
    // server's answers between two passes of the same task.
    transport_.set_responder([this](const platform::HttpRequest& r) { return Serve(r); });
  }

  // The task is only built; the test calls Start itself, since Pass needs the path and key that
  // Start reads. Many tests clear the log in between.
  std::unique_ptr<AutoUpdate> MakeTask(std::string release_key = testkeys::kReleaseKey) {
    return MakeTaskIn(dir_.path(), "kiro", std::move(release_key));
  }

  // Tasks made in one test share the folder, the clock, the server and the request record. A
  // second task therefore behaves like a restarted agent: what is on disk is still there, but the
  // refusals, failure count and drawn delay that the first one held in memory are gone.
  std::unique_ptr<AutoUpdate> MakeTaskIn(const std::string& working_dir,
                                         const std::string& started_as,
                                         std::string release_key = testkeys::kReleaseKey) {
    AutoUpdateConfig config;
    config.working_dir = working_dir;
    config.started_as = started_as;
    config.update_host = "update.test";
    config.release_key = std::move(release_key);
    config.exe_path = exe_path_override_;
    config.pid = kAgentPid;
    config.spread_seconds = spread_seconds_;
    config.probation_seconds = probation_seconds_;
    config.service_name = service_name_;
    // The clock serves as the sleeper too, so a pause returns at once with the time moved on, and
    // its length can be read back from sleeps(). The members are references to fixture fields,
    // which outlive the tasks because those are locals of the test bodies.
    AutoUpdateDeps deps{.transport = transport_,
                        .clock = clock_,
                        .sleeper = clock_,
                        .log = log_,
                        .out = out_,
                        .proxy = {},
                        .random = *random_,
                        .start_script = {},
                        .exit_process = {},
                        .scratch = scratch_};
    // Records the call before it runs the hook and returns the result, so a start that is made to
    // fail still counts in started_. The hook runs at the moment a real script would begin, which
    // lets a test look at the state file and the lock exactly as a script would find them.
    deps.start_script = [this](const std::string& script, const std::string& dir,
                               const platform::FileLock* lock) {
      started_.emplace_back(script, dir);
      handed_lock_.push_back(lock != nullptr);
      // An empty std::function throws when called, so the hook runs only when a test has set one.
      if (on_start_) on_start_();
      return start_result_;
    };
    // Unlike the production function this one returns, so Pass can report kExited and the test can
    // go on, even with further passes of the same task.
    deps.exit_process = [this](int status) { exits_.push_back(status); };
    return std::make_unique<AutoUpdate>(std::move(deps), std::move(config));
  }

  // Answers by exact URL and method. A request that matches no branch gets the 404 at the end, and
  // so does the signature when signature_ is unset: that is how a missing signature is simulated.
  FakeTransport::Answer Serve(const platform::HttpRequest& r) {
    if (r.url == url_ && r.method == "HEAD") {
      if (head_error_) return FakeTransport::Failure(*head_error_);
      std::vector<platform::HttpHeader> headers;
      if (last_modified_) headers.push_back({"Last-Modified", *last_modified_});
      if (content_length_) headers.push_back({"Content-Length", *content_length_});
      return FakeTransport::Response(head_status_, "", headers);
    }
    if (r.url == url_ && r.method == "GET") {
      // Recorded before the error is looked at, so failed downloads count too. The back-off tests
      // depend on this, since there every GET fails.
      get_times_.push_back((clock_.NowNanos() - kStartNanos) / kS);
      if (get_error_) return FakeTransport::Failure(*get_error_);
      platform::HttpResponse response = FakeTransport::Response(200, body_);
      // The answer keeps its status 200 and its body and carries an error besides, like a transfer
      // that broke off after the headers had come.
      if (body_error_) response.body_error = Error::Plain(*body_error_);
      return response;
    }
    if (r.url == url_ + ".sig" && r.method == "GET" && signature_) {
      return FakeTransport::Response(200, *signature_);
    }
    return FakeTransport::Response(404, "404 page not found\n");
  }

  // Counts from the constant kExeSeconds, not from the file's current time. The executable is an
  // hour older than the clock's start, so values up to 3600 + 86400 = 90,000 still lie within a
  // day of that start and are believed.
  void ServeNewerBy(int64_t seconds) { last_modified_ = HttpDateText(kExeSeconds + seconds); }

  // The times (seconds from the start) of the GETs of the file so far.
  std::vector<int64_t> GetTimes() const { return get_times_; }

  // Counts over the whole test, across all tasks made in it. The URL must match exactly, so a
  // fetch of the signature is not counted as a fetch of the build.
  size_t Requests(const std::string& method, const std::string& url) const {
    size_t n = 0;
    for (const platform::HttpRequest& r : transport_.requests()) {
      n += r.method == method && r.url == url ? 1 : 0;
    }
    return n;
  }

  // The log lines from the first "check..." on, without time stamps.
  std::vector<std::string> Log() const {
    // What Start logs, such as the line about a missing key, comes before the first check and is
    // dropped here. A test that is about those lines reads log_sink_ directly. Without any check
    // the result is empty.
    std::vector<std::string> lines = log_sink_.bodies();
    while (!lines.empty() && lines.front().rfind("check...", 0) != 0) lines.erase(lines.begin());
    return lines;
  }

  // The log lines of a check that reads the Last-Modified `seconds` after the
  // executable's time.
  std::vector<std::string> CheckLines(int64_t seconds) const {
    // One check logs four lines: the URL, the server's time in UTC, the same time in local time,
    // and the executable's local time. The last is taken from kExeSeconds, so this fits only while
    // the executable still has its first modification time.
    return {"check... " + url_, LocalMinuteUtc(kExeSeconds + seconds) + " " + exe_path_,
            LocalMinute(kExeSeconds + seconds) + " " + exe_path_, LocalMinute(kExeSeconds)};
  }

  // The line that says a complete download of `length` bytes will not be
  // fetched again.
  std::string RefusedLine(size_t length) const {
    // Uses last_modified_ as it stands at the call, so compare with the log before the server is
    // given another date. The length is passed in because it is that of the bytes received, which
    // the HEAD may not have named.
    return "not fetching " + url_ + " again until it changes (Last-Modified " +
           last_modified_.value_or("") + ", " + std::to_string(length) + " bytes)";
  }

  static std::string LocalMinuteUtc(int64_t unix_seconds) {
    return FormatMinute(platform::UtcTime(unix_seconds));
  }

  std::string ScratchPath() const { return JoinPath(style_, dir_.path(), "down.tmp"); }
  std::string ScriptName() const {
    return style_ == PathStyle::kWindows ? "kiroagt-update.bat" : "kiroagt-update.sh";
  }
  std::string ScriptPath() const { return JoinPath(style_, dir_.path(), ScriptName()); }

  // Rendered by the functions under src/selfupdate that write scripts, so a comparison proves that
  // the right script was written for the right name and process id, not that its commands are
  // correct. It covers an agent without a service name.
  std::string ScriptText() const {
    return style_ == PathStyle::kWindows ? RenderWindowsSwapScript(exe_name_, kAgentPid)
                                         : RenderShellScript(exe_name_, kAgentPid);
  }

  // Everything is as it was before the attempt: the executable untouched,
  // no backup, no script, no scratch file.
  void ExpectNothingInstalled() const {
    // Includes the calls made to the process, not only the files. It does not fit after a script
    // that failed to start, because the fake has recorded that call in started_.
    EXPECT_EQ(dir_.Read(exe_name_), "running build");
    EXPECT_FALSE(dir_.Exists(exe_name_ + ".old"));
    EXPECT_FALSE(dir_.Exists(ScriptName()));
    EXPECT_TRUE(started_.empty());
    EXPECT_TRUE(exits_.empty());
  }

  // The order of these members matters, since it is the order of construction: the folder comes
  // before the paths built from it, and the clock and the sink before the logger that is given
  // both.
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

  // Held by pointer so that a test can put in a generator with chosen bytes. A task takes a
  // reference to the object, so replace it before making the task and not while an earlier task is
  // still in use.
  std::unique_ptr<testing::FakeRandom> random_ = std::make_unique<testing::FakeRandom>();
  ScratchGuard scratch_;
  // Zero means a due build is installed in the pass that finds it, which is what most tests here
  // want. Only the tests of the delay set a spread.
  int64_t spread_seconds_ = 0;
  int64_t probation_seconds_ = 0;
  // Passed on as the executable path known to the process. Left empty, the task works the path out
  // from the working directory and the start name.
  std::string exe_path_override_;
  std::string service_name_;

  // The fake server.
  int head_status_ = 200;
  // Unset, the HEAD carries no Content-Length and the task does not know the length until it has
  // downloaded the file. Tests that tell two builds with the same date apart by length set it.
  std::optional<std::string> content_length_;
  std::vector<int64_t> get_times_;
  std::optional<std::string> head_error_;
  std::optional<std::string> last_modified_;
  std::optional<std::string> get_error_;
  // Belongs with signature_ below, which was made over exactly these bytes; changing either one
  // alone makes the verification fail.
  std::string body_ = testkeys::kSignedPayload;
  std::optional<std::string> body_error_;
  std::optional<std::string> signature_ =
      platform::Base64Decode(testkeys::kReleaseSignature).value();

  // What the task asked of the process.
  Result<int64_t> start_result_ = int64_t{4242};
  std::vector<std::pair<std::string, std::string>> started_;
  // Holds only whether a lock was handed over, not the pointer.
  std::vector<bool> handed_lock_;
  std::function<void()> on_start_;
  std::vector<int> exits_;
};

// The system name in the configuration picks the path rules, so both the Windows and the Linux
// cases run on either system, and the folders named need not exist. A relative start name gives
// three lines, the first with the name as started and two with the resolved path; an absolute one
// gives a single line. A missing ".exe" is added, an existing ".EXE" is kept as written, and
// `bin\..\` is folded away.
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
    testing::FakeRandom random;
    ScratchGuard scratch;
    AutoUpdate task(AutoUpdateDeps{.transport = transport,
                                   .clock = clock,
                                   .sleeper = clock,
                                   .log = log,
                                   .out = out,
                                   .proxy = {},
                                   .random = random,
                                   .start_script = {},
                                   .exit_process = {},
                                   .scratch = scratch},
                    config);
    task.Start();
    std::vector<std::string> expected;
    // The start lines go to the output sink, which gets the line end as part of the text, while
    // the log's lines are compared without one.
    for (const std::string& line : c.lines) expected.push_back(line + "\n");
    EXPECT_EQ(out.lines(), expected) << c.started_as;
    EXPECT_EQ(task.exe_path(), c.exe_path);
    // The key is usable, so Start has nothing to log. It sends no request either, as the next
    // check shows: the first one belongs to Pass.
    EXPECT_TRUE(log_sink.lines().empty()) << c.started_as;
    EXPECT_EQ(transport.request_count(), 0u);
  }
}

// The values all differ from the defaults and from each other, so a field that was left out or
// swapped with its neighbour shows. The key is not set in the settings here, and the last line
// shows that default settings lead to the build's own host.
TEST(AutoUpdateConfigFor, TakesTheHostSpreadAndProbationFromTheSettingsAndTheRestFromTheBuild) {
  const AutoUpdateConfig config =
      AutoUpdateConfigFor("/w", "kiro",
                          UpdateSettings{.update_host = "127.0.0.1:8080",
                                         .spread_seconds = 30,
                                         .spread_note = "n",
                                         .probation_seconds = 45,
                                         .probation_note = "p"});
  EXPECT_EQ(config.working_dir, "/w");
  EXPECT_EQ(config.started_as, "kiro");
  EXPECT_EQ(config.update_host, "127.0.0.1:8080");
  EXPECT_EQ(config.spread_seconds, 30);
  EXPECT_EQ(config.spread_note, "n");
  EXPECT_EQ(config.probation_seconds, 45);
  EXPECT_EQ(config.probation_note, "p");
  EXPECT_EQ(config.release_key, build::kUpdatePubKey);
  EXPECT_EQ(config.system, build::kSystemName);
  EXPECT_EQ(AutoUpdateConfigFor("/w", "kiro", UpdateSettings()).update_host, build::kUpdateHost);
}

TEST_F(AutoUpdateTest, InstallsANewerSignedBuildAndHandsOver) {
  ServeNewerBy(61);
  // If the download wrote over this file without cutting it short, the rest of the 100,000 bytes
  // would follow the payload and the comparison of contents below would fail.
  dir_.Write("down.tmp", std::string(100000, 'x'));  // an earlier, longer attempt
  std::unique_ptr<AutoUpdate> task = MakeTask();
  task->Start();
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kExited);

  // The order of the lines is the order of the steps: check, download, save, write the script,
  // announce the exit, start the script. The script's id can be logged only once its start has
  // succeeded.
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
  // The swap moves this file into place, so its time becomes that of the new executable. With the
  // server's own time on it, the next check finds a difference of 0 s and does not install the
  // same build again.
  EXPECT_EQ(info.value().mtime_nanos, (kExeSeconds + 61) * kS);
  // The script for the executable's base name, started in the working
  // directory; then the process is told to end with status 0.
  EXPECT_EQ(dir_.Read(ScriptName()), ScriptText());
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(handed_lock_, std::vector<bool>{true});
  EXPECT_EQ(started_[0].first, ScriptPath());
  EXPECT_EQ(started_[0].second, dir_.path());
  EXPECT_EQ(exits_, std::vector<int>{0});
  // The running executable is the script's business alone.
  EXPECT_EQ(dir_.Read(exe_name_), "running build");
  EXPECT_EQ(Requests("GET", url_ + ".sig"), 1u);
  // Without a probation the state only tells the new build of its install.
  const std::optional<ProbationState> state = LoadProbationState(dir_ / kProbationFileName);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->deadline_seconds, kNoProbation);
  EXPECT_EQ(state->build.sha256, FileSha256(ScratchPath()).value());
}

// The state is there before the script may run: it names the download, the
// build it replaces and the end of the probation.
TEST_F(AutoUpdateTest, PutsTheInstalledBuildOnProbationBeforeTheScriptRuns) {
  ServeNewerBy(61);
  content_length_ = std::to_string(std::string(testkeys::kSignedPayload).size());
  probation_seconds_ = 120;
  std::optional<ProbationState> at_start;
  // Loads the state from inside the script start. Had the task written it only afterwards, the
  // file would be missing at this moment and at_start would stay empty.
  on_start_ = [this, &at_start] { at_start = LoadProbationState(dir_ / kProbationFileName); };
  std::unique_ptr<AutoUpdate> task = MakeTask();
  task->Start();
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kExited);
  ASSERT_TRUE(at_start.has_value());
  EXPECT_EQ(at_start->build.sha256, FileSha256(ScratchPath()).value());
  EXPECT_EQ(at_start->build.length, std::string(testkeys::kSignedPayload).size());
  EXPECT_EQ(at_start->build.last_modified, *last_modified_);
  EXPECT_EQ(at_start->previous_sha256, FileSha256(exe_path_).value());
  EXPECT_EQ(at_start->previous, RunningBuildName());
  // Pass makes no pause, so the clock still shows its start, and the deadline is 1,600,000,000 +
  // 120.
  EXPECT_EQ(at_start->deadline_seconds, kStartNanos / kS + 120);
  EXPECT_EQ(at_start->starts, 0);

  // A script that cannot start leaves nothing on probation.
  ASSERT_TRUE(platform::RemoveFile(dir_ / kProbationFileName).ok());
  // The state file of the first round was removed just above, so its absence at the end speaks for
  // this failed start and not for an earlier clean-up.
  start_result_ = Error::Plain("no shell");
  task = MakeTask();
  task->Start();
  task->Pass();
  EXPECT_FALSE(dir_.Exists(kProbationFileName));
}

// Run as a Windows service, the agent hands over the same way, status 0 (a
// clean stop, which no failure action answers), and its script starts the
// service again; POSIX has no such service and keeps its script.
TEST_F(AutoUpdateTest, UnderAServiceTheScriptStartsTheServiceAgain) {
  // Only the Windows script differs with a service name. The expectation therefore spells out both
  // renderers and does not use ScriptText, which knows nothing of a service.
  service_name_ = "kiro";
  ServeNewerBy(61);
  std::unique_ptr<AutoUpdate> task = MakeTask();
  task->Start();
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kExited);
  EXPECT_EQ(dir_.Read(ScriptName()),
            style_ == PathStyle::kWindows
                ? RenderWindowsServiceSwapScript(exe_name_, kAgentPid, "kiro")
                : RenderShellScript(exe_name_, kAgentPid));
  EXPECT_EQ(started_.size(), 1u);
  EXPECT_EQ(exits_, std::vector<int>{0});
}

TEST_F(AutoUpdateTest, OnlyMoreThanSixtySecondsNewerIsAnUpdate) {
  const struct {
    int64_t newer_by;
    // 60 s is still no update and 61 s is. The last row puts the server's date 86,400 - 3,600 =
    // 82,800 s ahead of the clock, within the day that is believed.
    bool update;
  } cases[] = {{60, false}, {61, true}, {0, false}, {-3600, false}, {86400, true}};
  for (const auto& c : cases) {
    ServeNewerBy(c.newer_by);
    // Each row needs a task of its own, because need_update stays set once a newer build has been
    // seen. The file on disk can be shared: the fake script swaps nothing, so the executable keeps
    // its old time.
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
  // The two spaces after the colon are right: the header's text stands between them, and here it
  // is empty.
  EXPECT_EQ(Log(), (std::vector<std::string>{
                       "check... " + url_,
                       R"(解析Last-Modified错误:  parsing time "" as "Mon, 02 Jan 2006 15:04:05 )"
                       R"(MST": cannot parse "" as "Mon")"}));
  EXPECT_FALSE(task->need_update());

  // A well-formed date in another notation is still not an HTTP date. The log then holds two
  // lines, the check and the parse error, with none of the time lines.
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
  // The header's text comes from the server. Printed raw, its line end would start a new line that
  // reads like a genuine entry of the task, and the escape would reach the terminal, so both must
  // appear as visible escapes.
  EXPECT_EQ(Log()[1].find_first_of("\n\x1b"), std::string::npos) << Log()[1];
}

TEST_F(AutoUpdateTest, AFailedHeadOrOtherStatusLeavesOnlyTheCheckLine) {
  ServeNewerBy(3600);
  std::unique_ptr<AutoUpdate> task = MakeTask();
  task->Start();
  // The server sends its newer Last-Modified with each of these statuses, so a pass that took the
  // header from anything but a 200 would set need_update and download. 204 and 301 show that being
  // no error status is not enough.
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
  // Taken from the same call on the same missing path, so the expected text matches the system's
  // wording whatever that is.
  const std::string stat_error = platform::StatFile(exe_path_).error().Text();
  std::unique_ptr<AutoUpdate> task = MakeTask();
  task->Start();
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kWatch);
  std::vector<std::string> expected = CheckLines(3600);
  // The first three lines come from the server's answer and stay as they are; only the last, which
  // would show the executable's time, is replaced by the error. Without that time there is nothing
  // to compare, so no update is due.
  expected.back() = "Err " + exe_path_ + " " + stat_error;
  EXPECT_EQ(Log(), expected);
  EXPECT_FALSE(task->need_update());
}

TEST_F(AutoUpdateTest, PausesSixtySecondsWhileWatchingAndBacksOffAfterFailedAttempts) {
  std::unique_ptr<AutoUpdate> task = MakeTask();
  task->Start();
  ServeNewerBy(60);
  EXPECT_TRUE(task->Step());
  EXPECT_TRUE(task->Step());
  get_error_ = "connection refused";  // every attempt fails now
  ServeNewerBy(61);
  // The nine steps start at 120 s. GETs fail at 120, 150, 210 and 330 s, and the pauses between
  // are the shorter of 60 s and what is left of the back-off. After the failure at 150 s the next
  // attempt is due at 210 s: 30 s of pause, a check at 180 s, and 30 s more. After the one at 210
  // s the pauses are 30, 60 and 30 s, up to 330 s.
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(task->Step());
  // 30 s after the first failure, then 60, 120 and 240 s; checks go on at
  // least every 60 s meanwhile.
  EXPECT_EQ(clock_.sleeps(),
            (std::vector<int64_t>{60 * kS, 60 * kS, 30 * kS, 30 * kS, 30 * kS, 30 * kS, 60 * kS,
                                  30 * kS, 30 * kS, 60 * kS, 60 * kS}));
  EXPECT_EQ(GetTimes(), (std::vector<int64_t>{120, 150, 210, 330}));
  get_error_.reset();
  // The loop above ended at 480 s, with the next attempt due at 570 s. Steps at 480 and 540 s only
  // check; the last pause is cut to 30 s so that the attempt starts on time.
  while (task->Step()) {
  }
  EXPECT_EQ(GetTimes().back(), 570);  // 240 s after the fourth failure
  EXPECT_EQ(exits_, std::vector<int>{0});
}

// Back-off tops out at 30 minutes, and a new build on the server is tried at
// once.
TEST_F(AutoUpdateTest, BackOffIsCappedAndANewBuildIsTriedAtOnce) {
  ServeNewerBy(61);
  get_error_ = "connection refused";
  std::unique_ptr<AutoUpdate> task = MakeTask();
  task->Start();
  while (GetTimes().size() < 10) task->Step();
  const std::vector<int64_t> times = GetTimes();
  // The pause after failure n is 30 s doubled n - 1 times. The sixth gives 960 s; the seventh
  // would give 1920 s and is cut to 1800 s, where it stays. times[k] is attempt k + 1, so times[7]
  // - times[6] is the pause after the seventh failure.
  EXPECT_EQ(times[9] - times[8], 1800);
  EXPECT_EQ(times[8] - times[7], 1800);
  EXPECT_EQ(times[7] - times[6], 1800);
  EXPECT_EQ(times[6] - times[5], 960);

  // Another Last-Modified makes it another build, for which the half hour just earned does not
  // count. The GET still fails, but it is recorded, and that is all the next lines need.
  ServeNewerBy(3600);
  task->Step();
  ASSERT_EQ(GetTimes().size(), 11u);
  EXPECT_LE(GetTimes()[10] - times[9], 60);
}
TEST_F(AutoUpdateTest, OnceDueAttemptsGoOnWhateverLaterChecksSay) {
  ServeNewerBy(120);
  get_error_ = "connection refused";
  std::unique_ptr<AutoUpdate> task = MakeTask();
  task->Start();
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kRetry);
  ASSERT_TRUE(task->need_update());

  // The server stops answering the HEAD, then claims an older file: the flag
  // stays and each due pass still makes an attempt.
  head_error_ = "connection refused";
  // Pass makes no pause, so the clock is moved by hand to the end of each back-off: 30 s after the
  // first failure, 60 s after the second. The 120 s further down cover the longest pause that
  // three failures can give.
  clock_.AdvanceSeconds(30);
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kRetry);
  head_error_.reset();
  ServeNewerBy(-3600);
  clock_.AdvanceSeconds(60);
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kRetry);
  EXPECT_TRUE(task->need_update());
  EXPECT_EQ(Requests("GET", url_), 3u);

  // The download carries the latest Last-Modified that could be read.
  get_error_.reset();
  head_error_ = "connection refused";
  clock_.AdvanceSeconds(120);
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kExited);
  const Result<platform::FileInfo> info = platform::StatFile(ScratchPath());
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value().mtime_nanos, (kExeSeconds - 3600) * kS);
}
TEST_F(AutoUpdateTest, RefusesADownloadThatFailsVerification) {
  const std::string good_signature = *signature_;
  const std::string sig_url = url_ + ".sig";
  std::string tampered = testkeys::kSignedPayload;
  // Flips one bit and keeps the length, so only the signature check can tell this file from the
  // good one.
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
  // "Malformed" means that the bytes cannot be read as a signature; "does not match" means that
  // they can, but were not made by this key over this file. Both kinds, and a missing signature,
  // must end in the same clean-up.
  for (const auto& c : cases) {
    ServeNewerBy(61);
    body_ = c.body;
    signature_ = c.signature;
    // A new task per case is needed: the date is the same throughout and several bodies have the
    // same length, so one task would remember the first refusal and not download again.
    std::unique_ptr<AutoUpdate> task = MakeTask();
    task->Start();
    log_sink_.Clear();
    EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kRetry) << c.what;
    std::vector<std::string> expected = CheckLines(61);
    expected.insert(expected.end(), {"get... " + url_, "save... " + ScratchPath(),
                                     "verify err signature " + sig_url + ": " + c.reason +
                                         "; update refused, " + ScratchPath() + " deleted",
                                     RefusedLine(c.body.size())});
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
  // The newer build is noticed all the same; it is the attempt that is held back. That is why the
  // pauses below are the 60 s of watching and not the 30 s that follow a failure.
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
  // With a key that cannot be read no attempt is made, so the pass ends as a plain watch and not
  // as a failure to be retried.
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kWatch);
  EXPECT_EQ(log_sink_.bodies()[0],
            "auto update: release key: malformed public key; updates cannot be verified and will "
            "not be installed");
  EXPECT_EQ(Requests("GET", url_), 0u);
  ExpectNothingInstalled();
}

// Whatever fails, no "down.tmp" is left behind for the next attempt (or
// another agent) to find.
TEST_F(AutoUpdateTest, EveryFailedAttemptDeletesTheScratchFile) {
  const std::string body_error = "read tcp 127.0.0.1:1->127.0.0.1:2: connection reset by peer";
  const struct {
    const char* what;
    // Breaks one stage of the attempt. The reset at the end of the loop undoes all of them
    // together, so a new case that changes another field needs its own line there.
    std::function<void()> arrange;
    bool refused;  // else the last line is the copy's error
  } cases[] = {
      {"a cut-off body", [&] { body_error_ = body_error; }, false},
      {"a bad signature", [&] { signature_ = "garbage"; }, true},
      {"a script that can't be written",
       [&] { std::filesystem::create_directory(dir_ / ScriptName()); }, true},
      {"a script that can't start",
       [&] { start_result_ = Error::Plain("start /bin/sh x: permission denied"); }, true},
  };
  for (const auto& c : cases) {
    ServeNewerBy(61);
    dir_.Write("down.tmp", std::string(100000, 'x'));  // an earlier, longer attempt
    c.arrange();
    std::unique_ptr<AutoUpdate> task = MakeTask();
    task->Start();
    EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kRetry) << c.what;
    ASSERT_FALSE(Log().empty());
    // Only the cut-off body is not remembered as refused, since the file was never complete and a
    // new try may succeed. The other three failed after a complete download, so their last line
    // says that it is not fetched again.
    EXPECT_EQ(Log().back(), c.refused ? RefusedLine(std::string(testkeys::kSignedPayload).size())
                                      : "save err " + body_error)
        << c.what;
    EXPECT_FALSE(dir_.Exists("down.tmp")) << c.what;
    EXPECT_EQ(dir_.Read(exe_name_), "running build") << c.what;
    EXPECT_TRUE(exits_.empty()) << c.what;

    body_error_.reset();
    signature_ = platform::Base64Decode(testkeys::kReleaseSignature).value();
    start_result_ = int64_t{4242};
    // Removes the directory from the third case or the script file written by the fourth,
    // whichever is there.
    std::filesystem::remove_all(dir_ / ScriptName());
    log_sink_.Clear();
  }
}
TEST_F(AutoUpdateTest, AFailedGetIsTheOnlyFailureWithoutALineOfItsOwn) {
  const std::string lock_path = JoinPath(style_, dir_.path(), "kiroagt-update.lock");
  const struct {
    const char* what;
    bool get_fails;
    // A directory under the name makes opening it as a file fail. In the scratch file's case
    // deleting it fails too, which is why that tail has a third line.
    std::string taken;  // a directory is put under this name, or nothing
    // The log lines after the check's, once the directory is there.
    std::function<std::vector<std::string>()> tail;
  } cases[] = {
      {"failed GET", true, "", [&] { return std::vector<std::string>{"get... " + url_}; }},
      // A folder the agent may not write shows the same way.
      {"lock file can't be opened", false, "kiroagt-update.lock",
       [&] {
         // There is no "get..." line in this case, because the lock is taken before the download
         // starts.
         return std::vector<std::string>{"Err " + lock_path + " " +
                                         platform::FileLock::TryTake(lock_path).error().Text()};
       }},
      {"scratch file can't be created", false, "down.tmp",
       [&] {
         return std::vector<std::string>{
             "get... " + url_,
             "save err " + platform::WritableFile::CreateOrTruncate(ScratchPath()).error().Text(),
             "Err " + ScratchPath() + " " + platform::RemoveFile(ScratchPath()).Text()};
       }},
  };
  for (const auto& c : cases) {
    ServeNewerBy(61);
    if (c.get_fails) get_error_ = "connection refused";
    if (!c.taken.empty()) {
      // An earlier case may have left an ordinary file of this name, such as the lock file, and no
      // directory could be created over it.
      std::filesystem::remove_all(dir_ / c.taken);
      std::filesystem::create_directory(dir_ / c.taken);
    }
    std::unique_ptr<AutoUpdate> task = MakeTask();
    task->Start();
    log_sink_.Clear();
    EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kRetry) << c.what;
    std::vector<std::string> expected = CheckLines(61);
    // Called only now, while the directory is still there, because the tails repeat the failing
    // platform calls to learn the system's own error texts.
    const std::vector<std::string> tail = c.tail();
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(Log(), expected) << c.what;
    EXPECT_EQ(dir_.Read(exe_name_), "running build") << c.what;
    EXPECT_TRUE(started_.empty()) << c.what;
    get_error_.reset();
    if (!c.taken.empty()) std::filesystem::remove_all(dir_ / c.taken);
  }
}
TEST_F(AutoUpdateTest, AScriptThatCannotStartIsLoggedAndTheBuildRemembered) {
  ServeNewerBy(61);
  start_result_ = Error::Plain("start /bin/sh x: permission denied");
  std::unique_ptr<AutoUpdate> task = MakeTask();
  task->Start();
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kRetry);
  const std::vector<std::string> log = Log();
  ASSERT_GE(log.size(), 2u);
  // The last line is the one that says the build is not fetched again, so the start error is the
  // one before it.
  EXPECT_EQ(log[log.size() - 2], "Err " + ScriptPath() + " start /bin/sh x: permission denied");
  EXPECT_EQ(started_.size(), 1u);
  EXPECT_TRUE(exits_.empty());
  EXPECT_EQ(dir_.Read(exe_name_), "running build");
  // The download was complete and properly signed, yet it is not repeated: once a file is whole, a
  // later failure counts against that build just as a bad signature does.
  for (int i = 0; i < 5; ++i) task->Step();
  EXPECT_EQ(Requests("GET", url_), 1u);
}
// Under a service manager the working directory is anywhere (systemd's is
// "/"): the executable's own folder is where everything happens.
TEST_F(AutoUpdateTest, WorksInTheExecutablesFolderWhateverTheWorkingDirectory) {
  TestingDir elsewhere;
  ServeNewerBy(61);
  exe_path_override_ = exe_path_;
  std::unique_ptr<AutoUpdate> task = MakeTaskIn(elsewhere.path(), "kiro");
  task->Start();
  EXPECT_EQ(task->exe_path(), exe_path_);
  EXPECT_EQ(task->dir(), dir_.path());
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kExited);
  EXPECT_EQ(dir_.Read("down.tmp"), testkeys::kSignedPayload);
  EXPECT_EQ(dir_.Read(ScriptName()), ScriptText());
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0], std::make_pair(ScriptPath(), dir_.path()));
  // Covers the lock file, the scratch file, the script and the probation's state at once: none of
  // them may follow the working directory.
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
  // The start lines still show the working directory and the start name.
  EXPECT_EQ(out_.lines()[0], elsewhere.path() + " " + exe_name_ + "\n");
}

// One agent per folder installs. Another agent's download makes this one
// wait its turn; a swap handed to a script makes it end so that the swap can
// finish and the new build is started.
TEST_F(AutoUpdateTest, TheFolderLockAllowsOneInstallerAndAPendingSwapEndsTheOthers) {
  const std::string lock_path = JoinPath(style_, dir_.path(), "kiroagt-update.lock");
  ServeNewerBy(61);
  // Stands in for another agent. TryTake gives an error only when the file cannot be used; a lock
  // held by someone else is a success with a null pointer, so both are tested.
  Result<std::unique_ptr<platform::FileLock>> other = platform::FileLock::TryTake(lock_path);
  ASSERT_TRUE(other.ok() && other.value() != nullptr);
  // The first word of the note tells the waiting agent what the holder is doing: "download" makes
  // it try again later, "swap" makes it end. The lock itself looks the same in both cases.
  ASSERT_TRUE(other.value()->WriteNote("download 99\n").ok());
  std::unique_ptr<AutoUpdate> task = MakeTask();
  task->Start();
  log_sink_.Clear();
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kRetry);
  EXPECT_EQ(Log().back(), "another agent is installing in " + dir_.path() + "; trying again later");
  EXPECT_EQ(Requests("GET", url_), 0u);
  EXPECT_TRUE(exits_.empty());

  ASSERT_TRUE(other.value()->WriteNote("swap 99\n").ok());
  log_sink_.Clear();
  // The clock has not moved since the last pass, so finding the folder busy does not start a
  // back-off: the next pass looks at the lock again at once.
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kExited);
  EXPECT_EQ(Log().back(), "swap pending in " + dir_.path() + "; Exit to Update...");
  EXPECT_EQ(exits_, std::vector<int>{0});
  EXPECT_EQ(Requests("GET", url_), 0u);
  EXPECT_TRUE(started_.empty());
  EXPECT_EQ(dir_.Read(exe_name_), "running build");

  // Once it is free, this agent takes the lock and hands it to its script,
  // marked as a pending swap.
  other.value().reset();
  exits_.clear();
  // Runs while the task is starting its script. A second attempt to take the lock must get nothing
  // there, otherwise another agent could slip in between the hand-over and the swap.
  on_start_ = [&] {
    Result<std::unique_ptr<platform::FileLock>> again = platform::FileLock::TryTake(lock_path);
    EXPECT_TRUE(again.ok() && again.value() == nullptr) << "the lock is free during the hand-over";
    const Result<std::string> note = platform::FileLock::ReadNote(lock_path);
    EXPECT_EQ(note.ok() ? note.value() : note.error().Text(),
              "swap " + std::to_string(kAgentPid) + "\n");
  };
  EXPECT_EQ(task->Pass(), AutoUpdate::PassEnd::kExited);
  EXPECT_EQ(handed_lock_, std::vector<bool>{true});
  EXPECT_EQ(exits_, std::vector<int>{0});
}

// A complete download that was refused is not fetched again while the server
// offers the same file (same Last-Modified and length); a changed file is.
TEST_F(AutoUpdateTest, ARefusedBuildIsNotFetchedAgainUntilItChanges) {
  ServeNewerBy(61);
  content_length_ = std::to_string(std::string(testkeys::kSignedPayload).size());
  // A well-formed signature made with another key, so the download is complete and is refused only
  // at the verification.
  signature_ = platform::Base64Decode(testkeys::kOtherSignature).value();
  std::unique_ptr<AutoUpdate> task = MakeTask();
  task->Start();
  // One HEAD per step shows that watching goes on while the build is refused; the single GET and
  // the single log line show that neither is repeated.
  for (int i = 0; i < 60; ++i) task->Step();  // about an hour
  EXPECT_EQ(Requests("GET", url_), 1u);
  EXPECT_EQ(Requests("HEAD", url_), 60u);
  const std::vector<std::string> lines = log_sink_.bodies();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       RefusedLine(std::string(testkeys::kSignedPayload).size())),
            1);

  // The same time with another length is another file.
  content_length_ = "12345";
  // The date is unchanged, so the length in the HEAD is all that sets this build apart. The
  // signature is still the wrong one, and it is refused again.
  task->Step();
  EXPECT_EQ(Requests("GET", url_), 2u);
  // A new time, now signed: installed.
  content_length_.reset();
  ServeNewerBy(3600);
  signature_ = platform::Base64Decode(testkeys::kReleaseSignature).value();
  while (task->Step()) {
  }
  EXPECT_EQ(Requests("GET", url_), 3u);
  EXPECT_EQ(exits_, std::vector<int>{0});
}

// A build rolled back in this folder, by this agent or another, is held back
// by its Last-Modified and length for a day; a changed file is fetched at once.
TEST_F(AutoUpdateTest, ARolledBackBuildIsNotFetchedAgainForADayUnlessItChanges) {
  ServeNewerBy(61);
  content_length_ = "1000";
  const RollbackRecord record{
      .build = {.sha256 = std::string(64, 'a'), .length = 1000, .last_modified = *last_modified_},
      .why = "started 3 times without a good round",
      .unix_seconds = kStartNanos / kS - 60,
      .reported = true,
      .count = 1};
  // Written before the task exists, as if left by an earlier run or another agent, so the hold
  // must come from the file and not from the task's memory. The build is matched by date and
  // length; its hash cannot matter before a download.
  dir_.Write(kRollbackFileName, RenderRollbackRecord(record));
  const std::string held_line = "not fetching " + url_ + " again for a day unless it changes: " +
                                DescribeBuild(record.build) + " was rolled back (" + record.why +
                                ")";
  std::unique_ptr<AutoUpdate> task = MakeTask();
  task->Start();
  // Sixty pauses of 60 s make an hour, well inside the day, and the explanation must appear once
  // and not sixty times.
  for (int i = 0; i < 60; ++i) task->Step();
  EXPECT_EQ(Requests("GET", url_), 0u);
  const std::vector<std::string> lines = log_sink_.bodies();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), held_line), 1);

  // Another length is another file.
  content_length_ = "1001";
  get_error_ = "unreachable";
  task->Step();
  EXPECT_EQ(Requests("GET", url_), 1u);

  // A day after the rollback the same file gets another chance.
  content_length_ = "1000";
  // A new task knows nothing of the earlier hour and still makes no GET. After another 86,400 s
  // the record, made 60 s before the clock's start, is more than a day old and the file is tried
  // again.
  task = MakeTask();
  task->Start();
  task->Step();
  EXPECT_EQ(Requests("GET", url_), 1u);
  clock_.AdvanceSeconds(86400);
  task->Step();
  EXPECT_EQ(Requests("GET", url_), 2u);
}

// A Last-Modified far ahead of the clock would become the executable's time
// and make every later build look older: it is not taken. An executable
// whose time is that far ahead already is replaced by the server's build.
TEST_F(AutoUpdateTest, TimesFarInTheFutureBlockNoUpdate) {
  const int64_t now = kStartNanos / kS;
  const struct {
    const char* what;
    int64_t exe_seconds;
    int64_t server_seconds;
    // The limit is a day exactly: now + 86400 is believed and one second more is not. It holds for
    // the executable as well. At now + 86401 its time is ignored and a server build 87,001 s older
    // is taken; at now + 3600 it still counts, so the older server build is no update.
    bool update;
  } cases[] = {
      {"server a day and a second ahead", kExeSeconds, now + 86401, false},
      {"server in 2100", kExeSeconds, 4'102'444'800, false},
      {"server a day ahead", kExeSeconds, now + 86400, true},
      {"executable in 2100", 4'102'444'800, now - 600, true},
      {"executable a day and a second ahead", now + 86401, now - 600, true},
      {"executable an hour ahead", now + 3600, now - 600, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(platform::SetFileTimes(exe_path_, c.exe_seconds * kS, c.exe_seconds * kS).ok());
    last_modified_ = HttpDateText(c.server_seconds);
    exits_.clear();
    std::unique_ptr<AutoUpdate> task = MakeTask();
    task->Start();
    log_sink_.Clear();
    task->Pass();
    EXPECT_EQ(task->need_update(), c.update) << c.what;
    if (c.server_seconds > now + 86400) {
      EXPECT_EQ(Log().back(), "Last-Modified " + *last_modified_ +
                                  " is more than a day ahead of this machine's clock; not taken")
          << c.what;
    }
    if (c.update) {
      const Result<platform::FileInfo> info = platform::StatFile(ScratchPath());
      ASSERT_TRUE(info.ok()) << c.what;
      EXPECT_EQ(info.value().mtime_nanos, c.server_seconds * kS) << c.what;
    }
    // The fake script leaves the download where it is, so it is removed before the next case. For
    // cases without an update there is no file, and remove then simply returns false.
    std::filesystem::remove(ScratchPath());
  }
}

// A new build is installed after a random delay of up to the spread; checks
// go on every 60 s, and what the server holds when the delay is over is what
// is installed.
TEST_F(AutoUpdateTest, ANewBuildIsInstalledAfterARandomDelayWithinTheSpread) {
  spread_seconds_ = 600;
  const struct {
    std::vector<uint8_t> random;
    int64_t delay_seconds;
  } cases[] = {
      // 8 bytes, big-endian, modulo 600,001 ms.
      {{0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {{0, 0, 0, 0, 0, 0x03, 0xa9, 0x80}, 240},  // 240,000 ms
      {{0, 0, 0, 0, 0, 0x09, 0x27, 0xc0}, 600},  // 600,000 ms
      {{0, 0, 0, 0, 0, 0x09, 0x27, 0xc1}, 0},    // 600,001 ms: wraps to 0
      {{0, 0, 0, 0, 0, 0x03, 0xd0, 0x90}, 250},  // 250,000 ms: between two checks
  };
  for (const auto& c : cases) {
    // Replaced before the new task is made, and after the previous round's task has gone with its
    // scope, so no task is left with a reference to the old generator.
    random_ = std::make_unique<testing::FakeRandom>(c.random);
    get_times_.clear();
    exits_.clear();
    ServeNewerBy(61);
    std::unique_ptr<AutoUpdate> task = MakeTask();
    task->Start();
    // The clock and the request record run on from case to case, so the wait and the number of
    // checks are measured from where this case began.
    const int64_t start = (clock_.NowNanos() - kStartNanos) / kS;
    const size_t heads = Requests("HEAD", url_);
    while (task->Step()) {
    }
    ASSERT_EQ(GetTimes().size(), 1u);
    const int64_t waited = GetTimes()[0] - start;
    // The modulus is the spread in milliseconds plus one, so both 0 and the full 600 s can be
    // drawn.
    EXPECT_EQ(waited, c.delay_seconds);
    // A check at least every 60 s while waiting.
    EXPECT_EQ(Requests("HEAD", url_) - heads, static_cast<size_t>(1 + (waited + 59) / 60));
    std::filesystem::remove(ScratchPath());
  }
}

TEST_F(AutoUpdateTest, ANewerBuildFoundDuringTheDelayReplacesThePendingOne) {
  spread_seconds_ = 600;
  random_ = std::make_unique<testing::FakeRandom>(
      std::vector<uint8_t>{0, 0, 0, 0, 0, 0x04, 0x93, 0xe0});  // 300 s
  ServeNewerBy(61);
  std::unique_ptr<AutoUpdate> task = MakeTask();
  task->Start();
  task->Step();
  task->Step();
  ServeNewerBy(7200);  // published while waiting
  while (task->Step()) {
  }
  // The delay runs from the first newer build found and is not drawn again when a newer one
  // appears at 120 s; otherwise frequent releases could put the install off again and again.
  EXPECT_EQ(GetTimes(), std::vector<int64_t>{300});
  const Result<platform::FileInfo> info = platform::StatFile(ScratchPath());
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value().mtime_nanos, (kExeSeconds + 7200) * kS);
}

TEST_F(AutoUpdateTest, TheDownloadIsStreamedToDiskNeverHeldWhole) {
  ServeNewerBy(61);
  // A large body that the server hands over piece by piece; before each
  // piece, all earlier ones must already be in the file.
  std::string whole;
  // 256 pieces of 16,384 bytes, 4 MiB in all, so the length is an exact multiple and each substr
  // below takes a full piece.
  for (int i = 0; i < 256; ++i) whole += std::string(16384, static_cast<char>('a' + i % 26));
  // Takes the place of the fixture's responder. The HEAD still goes to Serve, while the signature
  // is answered with 404 although signature_ is set.
  transport_.set_responder([&](const platform::HttpRequest& r) -> FakeTransport::Answer {
    if (r.method == "GET" && r.url == url_) {
      EXPECT_NE(r.sink, nullptr);
      if (r.sink == nullptr) return FakeTransport::Failure("no sink");
      EXPECT_GE(r.max_body_bytes, whole.size());
      for (size_t at = 0; at < whole.size(); at += 16384) {
        const Error refused = r.sink->Write(std::string_view(whole).substr(at, 16384));
        if (!refused.ok()) return FakeTransport::Failure(refused.Text());
        const Result<platform::FileInfo> info = platform::StatFile(ScratchPath());
        // The size on disk must have grown by the full piece as soon as Write returns, so the sink
        // may not hold any of it back in memory.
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
  // Four lines of the check, then "get...", "save...", the verification error and the line about
  // not fetching again; the indexes below count from there.
  ASSERT_EQ(log.size(), 8u);
  EXPECT_EQ(log[5], "save... " + ScratchPath());
  EXPECT_EQ(log[6].rfind("verify err ", 0), 0u);
}

}  // namespace
}  // namespace kiro::selfupdate
