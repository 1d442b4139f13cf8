#include "agent/credentials.h"

#include "base/text.h"
#include "platform/files.h"
#include "platform/system.h"

namespace kiro {
namespace {

constexpr char kIdVar[] = "ALIBABA_CLOUD_ACCESS_KEY_ID";
constexpr char kSecretVar[] = "ALIBABA_CLOUD_ACCESS_KEY_SECRET";
constexpr char kFileVar[] = "KIRO_CREDENTIALS_FILE";

// Reads "name=value" lines; blank lines and lines starting with '#' are
// skipped, blanks around names and values and a CR before the line end are
// ignored.
Error ReadFile(const std::string& path, AccessKeyPair* pair) {
  Result<bool> open_to_others = platform::ReadableByOthers(path);
  if (!open_to_others.ok()) {
    return Error::Plain("kiro: cannot read the credentials file " + path + ": " +
                        open_to_others.error().Text());
  }
  if (open_to_others.value()) {
    return Error::Plain("kiro: the credentials file " + path +
                        " may be read by group or others; allow only its owner (chmod 600)");
  }
  Result<std::string> text = platform::ReadSmallFile(path, size_t{64} * 1024);
  if (!text.ok()) {
    return Error::Plain("kiro: cannot read the credentials file " + path + ": " +
                        text.error().Text());
  }
  for (const std::string& raw : Split(text.value(), '\n')) {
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

}  // namespace

Result<AccessKeyPair> LoadAccessKeyPair(const platform::EnvLookup& env) {
  const auto value_of = [&](const char* name) { return env(name).value_or(""); };
  AccessKeyPair from_env{value_of(kIdVar), value_of(kSecretVar)};
  AccessKeyPair pair;
  const std::string file = value_of(kFileVar);
  if (!file.empty() && (from_env.id.empty() || from_env.secret.empty())) {
    if (Error e = ReadFile(file, &pair)) return e;
  }
  if (!from_env.id.empty()) pair.id = std::move(from_env.id);
  if (!from_env.secret.empty()) pair.secret = std::move(from_env.secret);
  if (pair.id.empty() || pair.secret.empty()) {
    return Error::Plain(std::string("kiro: no access key pair: set ") + kIdVar + " and " +
                        kSecretVar + ", or name a credentials file in " + kFileVar);
  }
  return pair;
}

}  // namespace kiro
