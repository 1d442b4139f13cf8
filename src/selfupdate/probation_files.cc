/*
 * Turns the probation state and the rollback record into lines of text and back, and hashes
 * builds. Writing goes through Lines; reading goes through Split, which cuts the text into a map
 * of keys and values, and then through Text and Number, which check single fields. The Load
 * functions put the file read in front and fold every failure into nullopt, so a caller gets a
 * complete value or nothing. The writer and the reader of a form must agree on its keys: one that
 * only the reader knows makes it refuse the file, and one that only the writer knows is ignored.
 */
#include "selfupdate/probation_files.h"

#include <charconv>
#include <map>
#include <memory>
#include <utility>

#include "platform/crypto.h"
#include "platform/files.h"

namespace kiro::selfupdate {
namespace {

// The whole first line is compared, digit included, so changing it makes files already written by
// other builds in the folder unreadable.
constexpr char kProbationForm[] = "kiro-probation 1";
constexpr char kRollbackForm[] = "kiro-rollback 1";
// Far more than either file ever holds.
constexpr size_t kMaxFileBytes = 4096;
// The largest build hashed: the largest download taken (update_server.h).
constexpr size_t kMaxBuildBytes = size_t{256} << 20;

// A value never breaks its line.
std::string OneLine(std::string_view value) {
  // Each break character becomes one blank, so "\r\n" leaves two.
  std::string out(value);
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return out;
}

// Only values are cleaned, not keys: a key must hold no blank and no line break, since Split ends
// it at the first blank.
class Lines {
 public:
  explicit Lines(std::string_view form) : text_(std::string(form) + "\n") {}
  void Add(const char* key, std::string_view value) {
    text_ += std::string(key) + " " + OneLine(value) + "\n";
  }
  void Add(const char* key, int64_t value) { Add(key, std::to_string(value)); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

using Fields = std::map<std::string, std::string, std::less<>>;

// The check of the last character carries the loop: with a line feed at the end, find succeeds
// each time and end + 1 stays within the text. It also refuses a file cut off inside a line; one
// cut between two lines passes here and fails later for want of a key.
Result<Fields> Split(std::string_view text, std::string_view form) {
  if (text.empty() || text.back() != '\n') return Error::Plain("not a whole file");
  Fields fields;
  bool first = true;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (first) {
      if (line != form) return Error::Plain("not a " + std::string(form) + " file");
      first = false;
      continue;
    }
    // Only the first blank divides, so values may hold blanks: "last-modified Mon, 02 Jan" gives
    // the key "last-modified" and the value "Mon, 02 Jan". A blank with nothing after it gives an
    // empty value, which is accepted here.
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return Error::Plain("a line without a value");
    // emplace leaves an existing entry as it is and reports false, so a repeated key refuses the
    // file instead of letting one of two values win.
    if (!fields.emplace(std::string(line.substr(0, blank)), std::string(line.substr(blank + 1)))
             .second) {
      return Error::Plain("a key given twice");
    }
  }
  return fields;
}

Result<std::string> Text(const Fields& fields, std::string_view key) {
  // The std::less<> of Fields lets find take a string_view without building a string first.
  const auto found = fields.find(key);
  if (found == fields.end()) return Error::Plain("no " + std::string(key));
  return found->second;
}

Result<int64_t> Number(const Fields& fields, std::string_view key) {
  Result<std::string> text = Text(fields, key);
  if (!text.ok()) return text.error();
  int64_t value = 0;
  const std::string& t = text.value();
  // from_chars skips no leading blank and takes no plus sign. It stops at the first character that
  // does not fit, so "12x" yields 12 and is refused only by the check of ptr; a number too large
  // for int64_t sets ec. Negative numbers pass, as no range is checked here.
  const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || ptr != t.data() + t.size()) {
    return Error::Plain(std::string(key) + " is no number");
  }
  return value;
}

// Upper-case digits are refused because hashes are compared as plain strings with those of
// Sha256Hex, which writes lower case: an upper-case one would never match.
bool IsSha256Hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if ((c < '0' || c > '9') && (c < 'a' || c > 'f')) return false;
  }
  return true;
}

// Both forms name the build by the same three keys, so BuildFrom can read either.
void AddBuild(Lines& lines, const ServerBuild& build) {
  lines.Add("sha256", build.sha256);
  lines.Add("length", build.length);
  lines.Add("last-modified", build.last_modified);
}

Result<ServerBuild> BuildFrom(const Fields& fields) {
  Result<std::string> sha = Text(fields, "sha256");
  Result<int64_t> length = Number(fields, "length");
  Result<std::string> last_modified = Text(fields, "last-modified");
  if (!sha.ok()) return sha.error();
  if (!IsSha256Hex(sha.value())) return Error::Plain("sha256 is no SHA-256");
  if (!length.ok()) return length.error();
  if (!last_modified.ok()) return last_modified.error();
  return ServerBuild{sha.value(), length.value(), last_modified.value()};
}

}  // namespace

std::string RenderProbationState(const ProbationState& state) {
  Lines lines(kProbationForm);
  AddBuild(lines, state.build);
  lines.Add("previous-sha256", state.previous_sha256);
  lines.Add("previous", state.previous);
  lines.Add("deadline", state.deadline_seconds);
  lines.Add("starts", state.starts);
  return lines.text();
}

// Fields are looked up by key, so the order of the lines after the first does not matter and
// unknown keys are passed over, but a single missing key refuses the whole file.
Result<ProbationState> ParseProbationState(std::string_view text) {
  Result<Fields> fields = Split(text, kProbationForm);
  if (!fields.ok()) return fields.error();
  Result<ServerBuild> build = BuildFrom(fields.value());
  if (!build.ok()) return build.error();
  Result<std::string> previous_sha = Text(fields.value(), "previous-sha256");
  Result<std::string> previous = Text(fields.value(), "previous");
  Result<int64_t> deadline = Number(fields.value(), "deadline");
  Result<int64_t> starts = Number(fields.value(), "starts");
  if (!previous_sha.ok()) return previous_sha.error();
  if (!IsSha256Hex(previous_sha.value())) return Error::Plain("previous-sha256 is no SHA-256");
  if (!previous.ok()) return previous.error();
  if (!deadline.ok()) return deadline.error();
  if (!starts.ok()) return starts.error();
  // Filled by position: the values must follow the order of the struct's members, and swapping the
  // two neighbouring strings would still compile.
  return ProbationState{build.value(), previous_sha.value(), previous.value(), deadline.value(),
                        starts.value()};
}

std::string RenderRollbackRecord(const RollbackRecord& record) {
  Lines lines(kRollbackForm);
  AddBuild(lines, record.build);
  lines.Add("why", record.why);
  lines.Add("time", record.unix_seconds);
  lines.Add("reported", record.reported ? 1 : 0);
  lines.Add("count", record.count);
  return lines.text();
}

Result<RollbackRecord> ParseRollbackRecord(std::string_view text) {
  Result<Fields> fields = Split(text, kRollbackForm);
  if (!fields.ok()) return fields.error();
  Result<ServerBuild> build = BuildFrom(fields.value());
  if (!build.ok()) return build.error();
  Result<std::string> why = Text(fields.value(), "why");
  Result<int64_t> time = Number(fields.value(), "time");
  Result<int64_t> reported = Number(fields.value(), "reported");
  Result<int64_t> count = Number(fields.value(), "count");
  if (!why.ok()) return why.error();
  if (!time.ok()) return time.error();
  if (!reported.ok()) return reported.error();
  if (!count.ok()) return count.error();
  // Any number other than 0 reads as reported.
  return RollbackRecord{build.value(), why.value(), time.value(), reported.value() != 0,
                        count.value()};
}

bool HoldsBack(const RollbackRecord& record, const std::string& last_modified, int64_t length,
               int64_t now_seconds) {
  // Compared as text, not as a time, so even a different spelling of the same moment counts as a
  // changed file.
  if (record.build.last_modified != last_modified) return false;
  if (length >= 0 && length != record.build.length) return false;
  // The end is exclusive: a build rolled back at 1000 is held back through 87399 and may be
  // fetched from 87400 on.
  return now_seconds < record.unix_seconds + kRolledBackSkipSeconds;
}

std::string DescribeBuild(const ServerBuild& build) {
  // The first 16 of the 64 hex digits are enough to tell builds apart in a log; substr gives a
  // shorter text whole.
  return "the build of " + build.last_modified + " (" + std::to_string(build.length) +
         " bytes, SHA-256 " + build.sha256.substr(0, 16) + ")";
}

// The high four bits come first: 0xaf gives index 10, 'a', then 15, 'f'. The 32 bytes make 64
// characters, the length IsSha256Hex asks for.
std::string Sha256Hex(const std::array<uint8_t, 32>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const uint8_t b : digest) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

Result<std::string> FileSha256(const std::string& path) {
  Result<std::string> content = platform::ReadSmallFile(path, kMaxBuildBytes);
  if (!content.ok()) return content.error();
  const std::unique_ptr<platform::Sha256> sha = platform::Sha256::Create();
  sha->Update(content.value());
  return Sha256Hex(sha->Final());
}

// A missing, an unreadable and a malformed file look alike to the caller, so a damaged state file
// means no probation, and nothing is counted or rolled back.
std::optional<ProbationState> LoadProbationState(const std::string& path) {
  Result<std::string> text = platform::ReadSmallFile(path, kMaxFileBytes);
  if (!text.ok()) return std::nullopt;
  Result<ProbationState> state = ParseProbationState(text.value());
  if (!state.ok()) return std::nullopt;
  return std::move(state).value();
}

// To RollBack, nullopt means no earlier rollback, so after a damaged record the count starts again
// at 1.
std::optional<RollbackRecord> LoadRollbackRecord(const std::string& path) {
  Result<std::string> text = platform::ReadSmallFile(path, kMaxFileBytes);
  if (!text.ok()) return std::nullopt;
  Result<RollbackRecord> record = ParseRollbackRecord(text.value());
  if (!record.ok()) return std::nullopt;
  return std::move(record).value();
}

}  // namespace kiro::selfupdate
