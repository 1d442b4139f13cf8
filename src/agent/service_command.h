// kiro as a Windows service: what `-service install|uninstall` asks for, and
// the pieces of the registration, as pure text so that every system tests
// them. The service manager itself is reached through platform/service.h.
//
// The registered command line is the executable's full path, quoted, then
// "-service run" (the marker that makes kiro talk to the service manager)
// and the flags given after "-service install", unchanged. The access key
// pair never goes on it: the service reads the file named by
// KIRO_CREDENTIALS_FILE in the service's own environment.
#ifndef KIRO_AGENT_SERVICE_COMMAND_H_
#define KIRO_AGENT_SERVICE_COMMAND_H_

#include <string>
#include <vector>

#include "agent/settings.h"
#include "agent/start_config.h"
#include "base/result.h"

namespace kiro {

inline constexpr char kServiceName[] = "kiro";
inline constexpr char kServiceDisplayName[] = "kiro dynamic DNS agent";
inline constexpr char kServiceDescription[] =
    "Keeps the DNS records of this machine's node codes pointed at its public address.";
// Beside the executable: the credentials file when the installer names none,
// and the service's log (its standard output and error).
inline constexpr char kServiceCredentialsFile[] = "kiro-credentials.txt";
inline constexpr char kServiceLogFile[] = "kiro.log";

struct ServiceCommand {
  enum class Action { kNone, kInstall, kUninstall, kRun };
  Action action = Action::kNone;
  // The arguments after the -service word: the agent's flags.
  std::vector<std::string> flags;
};

// What the command line asks of the service manager. `args` are the
// arguments after the program name, `settings` what the flag parser made of
// them (-service included), `windows` whether this build is for Windows.
// The -service flag must come first ("-service install -nid web1"); it takes
// "install" (with the flags the service is to run with), "uninstall" (alone)
// or "run" (the registered marker). An error's text says why the command
// line is malformed: another word, -service elsewhere, -v, -once or -check
// with it (a service runs all the time; -once is for schedulers, -check for
// a console), an echo URL that
// carries credentials (the service's command line is readable by every user
// of the machine), or any -service off Windows.
Result<ServiceCommand> ParseServiceCommand(const std::vector<std::string>& args,
                                           const Settings& settings, bool windows);

// The command line of the service: `exe_path` in double quotes, then each
// argument quoted only where the Windows command-line rules
// (CommandLineToArgvW) need it, so the service gets back exactly `args`.
std::string ServiceCommandLine(const std::string& exe_path, const std::vector<std::string>& args);

// One argument quoted for a Windows command line.
std::string QuoteWindowsArgument(const std::string& arg);

// The service's own environment, "NAME=value" each: KIRO_CREDENTIALS_FILE
// set to `credentials_file`, then, in the start table's order, those of the
// installer's variables that the table marks as copied (start_config.h:
// the endpoint and update overrides, DEBUG, the proxies), when set. The
// access key pair and SSL_CERT_FILE (not read on Windows) are never copied.
// An error when a proxy variable carries a user name or password: the
// service's registry key is readable by every user.
Result<std::vector<std::string>> ServiceEnvironment(const StartVariables& installer,
                                                    const std::string& credentials_file);

// The credentials file of the service: `named`, the installer's
// KIRO_CREDENTIALS_FILE, when not empty, a relative path taken from
// `working_dir`; otherwise kServiceCredentialsFile in `exe_dir`. Windows
// path rules; an error for a path relative to a drive's own current folder
// ("C:x", "\x"), which the service could not resolve the same way.
Result<std::string> ServiceCredentialsPath(const std::string& named, const std::string& working_dir,
                                           const std::string& exe_dir);

// A file of the service beside the executable at `exe_path` (Windows
// path rules): kServiceLogFile, kServiceCredentialsFile.
std::string BesideExecutable(const std::string& exe_path, const char* name);

}  // namespace kiro

#endif  // KIRO_AGENT_SERVICE_COMMAND_H_
