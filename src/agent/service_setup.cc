#include "agent/service_setup.h"

#include <string>
#include <utility>
#include <vector>

#include "agent/start_config.h"
#include "platform/service.h"
#include "platform/system.h"
#include "selfupdate/win_path.h"

namespace kiro {
namespace {

int Failed(const Error& error, LineSink& err) {
  err.Write(error.Text() + "\n");
  return 1;
}

int Install(const std::vector<std::string>& flags, LineSink& out, LineSink& err) {
  const std::string what = std::string("install service ") + kServiceName;
  const Result<std::string> exe = platform::ExecutablePath();
  if (!exe.ok()) return Failed(Error::Plain(what + ": " + exe.error().Text()), err);
  const Result<std::string> working_dir = platform::WorkingDirectory();
  if (!working_dir.ok()) return Failed(Error::Plain(what + ": " + working_dir.error().Text()), err);

  const StartVariables installer = ReadStartVariables(platform::GetEnv);
  const Result<std::string> credentials =
      ServiceCredentialsPath(installer.credentials_file.value_or(""), working_dir.value(),
                             selfupdate::DirName(selfupdate::PathStyle::kWindows, exe.value()));
  if (!credentials.ok()) return Failed(Error::Plain(what + ": " + credentials.error().Text()), err);
  Result<std::vector<std::string>> environment = ServiceEnvironment(installer, credentials.value());
  if (!environment.ok()) return Failed(Error::Plain(what + ": " + environment.error().Text()), err);

  std::vector<std::string> args = {"-service", "run"};
  args.insert(args.end(), flags.begin(), flags.end());
  const platform::ServiceDefinition definition{
      .name = kServiceName,
      .display_name = kServiceDisplayName,
      .description = kServiceDescription,
      .command_line = ServiceCommandLine(exe.value(), args),
      .environment = std::move(environment).value()};
  if (Error installed = platform::InstallService(definition); !installed.ok()) {
    return Failed(installed, err);
  }
  out.Write(std::string("service ") + kServiceName + " installed: credentials from " +
            credentials.value() + ", log in " + BesideExecutable(exe.value(), kServiceLogFile) +
            "\n");
  return 0;
}

}  // namespace

int RunServiceSetup(const ServiceCommand& command, LineSink& out, LineSink& err) {
  if (command.action == ServiceCommand::Action::kInstall) return Install(command.flags, out, err);
  if (Error removed = platform::UninstallService(kServiceName, kServiceStopWaitMs); !removed.ok()) {
    return Failed(removed, err);
  }
  out.Write(std::string("service ") + kServiceName + " removed\n");
  return 0;
}

}  // namespace kiro
