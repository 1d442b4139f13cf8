#include "agent/credentials.h"

#include "base/text.h"
#include "platform/files.h"
#include "platform/system.h"

namespace kiro {
namespace {

constexpr char kIdVar[] = "ALIBABA_CLOUD_ACCESS_KEY_ID";
constexpr char kSecretVar[] = "ALIBABA_CLOUD_ACCESS_KEY_SECRET";
constexpr char kFileVar[] = "KIRO_CREDENTIALS_FILE";

std::string CannotRead(const std::string& path, const Error& why) {
  return "kiro: cannot read the credentials file " + path + ": " + why.Text();
}

// Reads "name=value" lines; blank lines and lines starting with '#' are
// skipped, blanks around names and values and a CR before the line end are
// ignored. Refuses what is not a regular file before opening it, and a file
// starting with a byte-order mark, whose first name would not match.
Error ReadFile(const std::string& path, AccessKeyPair* pair) {
  Result<platform::FileInfo> info = platform::StatFile(path);
  if (!info.ok()) return Error::Plain(CannotRead(path, info.error()));
  if (!info.value().regular) {
    return Error::Plain("kiro: the credentials file " + path +
                        " is not a regular file (a folder, FIFO or device); name a file "
                        "holding the access_key_id and access_key_secret lines");
  }
  Result<bool> open_to_others = platform::ReadableByOthers(path);
  if (!open_to_others.ok()) return Error::Plain(CannotRead(path, open_to_others.error()));
  if (open_to_others.value()) {
    return Error::Plain("kiro: the credentials file " + path +
                        " may be read by group or others; allow only its owner (chmod 600)");
  }
  Result<std::string> text = platform::ReadSmallFile(path, size_t{64} * 1024);
  if (!text.ok()) return Error::Plain(CannotRead(path, text.error()));
  const std::string_view bytes = text.value();
  if (bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") ||
      bytes.starts_with("\xFE\xFF")) {
    return Error::Plain("kiro: the credentials file " + path +
                        " starts with a byte-order mark; save it as plain text (UTF-8 or "
                        "ASCII) without one");
  }
  for (const std::string& raw : Split(bytes, '\n')) {
    const std::string_view line = TrimUnicodeSpace(raw);
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = TrimUnicodeSpace(line.substr(0, eq));
    const std::string_view value = TrimUnicodeSpace(line.substr(eq + 1));
    if (name == "access_key_id") pair->id = value;
    if (name == "access_key_secret") pair->secret = value;
  }
  return Error();
}

// What the file lacks when the environment does not fill it in.
Error Incomplete(const std::string& path, bool has_id, bool has_secret) {
  std::string lacks;
  if (!has_id && !has_secret) {
    lacks = "neither an access_key_id nor an access_key_secret";
  } else {
    lacks = std::string("no ") + (has_id ? "access_key_secret" : "access_key_id");
  }
  return Error::Plain("kiro: the credentials file " + path + " holds " + lacks +
                      " line with a value; it needs both (\"access_key_id=...\" and "
                      "\"access_key_secret=...\"), unless " +
                      kIdVar + " and " + kSecretVar + " give what it lacks");
}

}  // namespace

Result<AccessKeyPair> LoadAccessKeyPair(const StartVariables& vars) {
  AccessKeyPair from_env{vars.access_key_id.value_or(""), vars.access_key_secret.value_or("")};
  AccessKeyPair pair;
  const std::string file = vars.credentials_file.value_or("");
  if (!file.empty() && (from_env.id.empty() || from_env.secret.empty())) {
    if (Error e = ReadFile(file, &pair)) return e;
  }
  const bool file_has_id = !pair.id.empty();
  const bool file_has_secret = !pair.secret.empty();
  if (!from_env.id.empty()) pair.id = std::move(from_env.id);
  if (!from_env.secret.empty()) pair.secret = std::move(from_env.secret);
  if ((pair.id.empty() || pair.secret.empty()) && !file.empty()) {
    return Incomplete(file, file_has_id, file_has_secret);
  }
  if (pair.id.empty() || pair.secret.empty()) {
    return Error::Plain(std::string("kiro: no access key pair: set ") + kIdVar + " and " +
                        kSecretVar + ", or name a credentials file in " + kFileVar);
  }
  return pair;
}

}  // namespace kiro
