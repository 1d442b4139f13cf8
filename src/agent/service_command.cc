#include "agent/service_command.h"

#include <optional>
#include <string_view>
#include <utility>

#include "base/url.h"
#include "selfupdate/win_path.h"

namespace kiro {
namespace {

using Action = ServiceCommand::Action;

// True when the URL's authority (after "scheme://", when there is one, up to
// the path) holds a user name or password.
bool HasUserInfo(std::string_view url) {
  const std::string absolute = "http://" + std::string(url);
  std::optional<UrlPieces> pieces = SplitUrl(url);
  if (!pieces) pieces = SplitUrl(absolute);
  return pieces && pieces->user_info.has_value();
}

bool AnyUrlHasUserInfo(std::string_view list) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (HasUserInfo(list.substr(0, comma))) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// The -service word and where the agent's flags start, when -service is the
// first argument in one of the parser's spellings; nullopt otherwise.
std::optional<size_t> FlagsStart(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  const std::string& first = args[0];
  if (first == "-service" || first == "--service") {
    if (args.size() < 2) return std::nullopt;
    return 2;
  }
  if (first.rfind("-service=", 0) == 0 || first.rfind("--service=", 0) == 0) return 1;
  return std::nullopt;
}

Error Malformed(const std::string& why) { return Error::Plain("-service: " + why); }

}  // namespace

Result<ServiceCommand> ParseServiceCommand(const std::vector<std::string>& args,
                                           const Settings& settings, bool windows) {
  if (settings.service.empty()) return ServiceCommand{};
  if (!windows) {
    return Malformed(
        "Windows services only; on Linux run kiro under systemd (the kiro.service unit)");
  }
  ServiceCommand command;
  if (settings.service == "install") {
    command.action = Action::kInstall;
  } else if (settings.service == "uninstall") {
    command.action = Action::kUninstall;
  } else if (settings.service == "run") {
    command.action = Action::kRun;
  } else {
    return Malformed("unknown word \"" + settings.service + "\" (install or uninstall)");
  }
  const std::optional<size_t> start = FlagsStart(args);
  if (!start) return Malformed("must come first: kiro -service install [flags...]");
  command.flags.assign(args.begin() + static_cast<std::ptrdiff_t>(*start), args.end());
  if (command.action == Action::kUninstall) {
    if (!command.flags.empty()) return Malformed("uninstall takes no flags");
    return command;
  }
  if (settings.version) return Malformed("a service does not take -v");
  if (settings.once) {
    return Malformed("a service runs all the time; -once is for the Task Scheduler");
  }
  if (settings.check) {
    return Malformed("a service runs all the time; -check is a dry run from a console");
  }
  if (AnyUrlHasUserInfo(settings.urls) || AnyUrlHasUserInfo(settings.urls6)) {
    return Malformed(
        "an echo URL carries a user name or password, and the service's command line is "
        "readable by every user");
  }
  return command;
}

std::string QuoteWindowsArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  // Backslashes are literal unless a quote follows them: then each one is
  // doubled, and the quote escaped, so that the split gives them back.
  std::string out = "\"";
  size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string ServiceCommandLine(const std::string& exe_path, const std::vector<std::string>& args) {
  // The program name is split by quotes alone, with no escapes; a path
  // never holds a quote.
  std::string line = "\"" + exe_path + "\"";
  for (const std::string& arg : args) line += " " + QuoteWindowsArgument(arg);
  return line;
}

Result<std::vector<std::string>> ServiceEnvironment(const StartVariables& installer,
                                                    const std::string& credentials_file) {
  for (const StartVariable& variable : StartVariableTable()) {
    const std::optional<std::string>& value = installer.*variable.text;
    if (variable.service == ServiceCopy::kWithoutCredentials && value && HasUserInfo(*value)) {
      return Error::Plain(std::string(variable.name) +
                          " carries a user name or password, and the service's environment is "
                          "readable by every user: set it for the service by hand");
    }
  }
  std::vector<std::string> entries = {"KIRO_CREDENTIALS_FILE=" + credentials_file};
  for (const StartVariable& variable : StartVariableTable()) {
    const std::optional<std::string>& value = installer.*variable.text;
    if (variable.service != ServiceCopy::kNo && value) {
      entries.push_back(std::string(variable.name) + "=" + *value);
    }
  }
  return entries;
}

Result<std::string> ServiceCredentialsPath(const std::string& named, const std::string& working_dir,
                                           const std::string& exe_dir) {
  using selfupdate::PathStyle;
  if (named.empty()) {
    return selfupdate::JoinPath(PathStyle::kWindows, exe_dir, kServiceCredentialsFile);
  }
  if (selfupdate::IsAbsPath(PathStyle::kWindows, named)) {
    return selfupdate::CleanPath(PathStyle::kWindows, named);
  }
  const bool drive_relative = named.size() >= 2 && named[1] == ':';
  if (drive_relative || named.front() == '\\' || named.front() == '/') {
    return Error::Plain("KIRO_CREDENTIALS_FILE " + named + ": give the full path (C:\\...)");
  }
  return selfupdate::JoinPath(PathStyle::kWindows, working_dir, named);
}

std::string BesideExecutable(const std::string& exe_path, const char* name) {
  using selfupdate::PathStyle;
  return selfupdate::JoinPath(PathStyle::kWindows,
                              selfupdate::DirName(PathStyle::kWindows, exe_path), name);
}

}  // namespace kiro
