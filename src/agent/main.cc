// kiro: keeps the DNS A records of this machine's node codes pointed at its
// public address.
//
// The composition root: after start-up (flags, banner, the start
// configuration with the access key pair) it builds the process's
// dependencies, once, and hands them to RunAgent, which starts the tasks from
// them. Everything built here lives until the process ends; no code below
// reads the environment or builds a second clock.
#include <memory>
#include <string>
#include <vector>

#include "agent/check.h"
#include "agent/credentials.h"
#include "agent/flag_set.h"
#include "agent/run.h"
#include "agent/service_command.h"
#include "agent/service_setup.h"
#include "agent/settings.h"
#include "agent/start_config.h"
#include "base/logger.h"
#include "base/text.h"
#include "dnsapi/api_runtime.h"
#include "notify/pending_events.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/crypto.h"
#include "platform/http_transport.h"
#include "platform/service.h"
#include "platform/system.h"
#include "selfupdate/win_path.h"

// Our code throws nothing; what the library may (std::bad_alloc) ends the
// process as an abort, which is the right end for it.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  using kiro::FlagSet;
  namespace platform = kiro::platform;
  platform::OpenStandardDescriptors();
  platform::InitAllocator();
  platform::InitConsole();
  const std::vector<std::string> args = platform::Arguments(argc, argv);
  const std::string program = args.empty() ? std::string("kiro") : args[0];

  kiro::Settings settings;
  FlagSet flags(program);
  // An unreadable host name leaves the -nid default empty, silently.
  const kiro::Result<std::string> host = platform::HostName();
  kiro::DefineFlags(flags, &settings, host.ok() ? host.value() : std::string());
  const FlagSet::ParseResult parsed =
      flags.Parse(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
  if (parsed.outcome != FlagSet::Outcome::kOk) {
    platform::StandardError().Write(parsed.message);
    return 2;
  }
  if (const std::string conflict = kiro::FlagConflict(settings); !conflict.empty()) {
    platform::StandardError().Write(conflict + "\n" + flags.Usage());
    return 2;
  }
  const kiro::Result<kiro::ServiceCommand> service = kiro::ParseServiceCommand(
      std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()), settings,
      kiro::selfupdate::BuildPathStyle() == kiro::selfupdate::PathStyle::kWindows);
  if (!service.ok()) {
    platform::StandardError().Write(service.error().Text() + "\n" + flags.Usage());
    return 2;
  }
  using Action = kiro::ServiceCommand::Action;
  const Action action = service.value().action;
  if (action == Action::kInstall || action == Action::kUninstall) {
    return kiro::RunServiceSetup(service.value(), platform::StandardOutput(),
                                 platform::StandardError());
  }
  settings.nid = kiro::ToLowerUnicode(settings.nid);

  // Everything from the banner on; run by the service manager, its standard
  // streams go to the service's log file.
  const auto run = [&](const std::string& service_name) {
    platform::StandardOutput().Write(kiro::Banner());
    if (settings.version) return 0;

    // Every variable the agent reads, read now and only now. The texts stay
    // here: the key pair goes to the record operations, the typed settings
    // to the rest.
    const kiro::StartVariables vars = kiro::ReadStartVariables(platform::GetEnv);
    kiro::StartConfig config = kiro::StartConfigFrom(vars);
#ifdef KIRO_TEST_RELEASE_PUBKEY
    // kiro_signed, the build the probation's end-to-end tests install from:
    // it trusts a key of the test build's own, never shipped.
    config.update.release_key = KIRO_TEST_RELEASE_PUBKEY;
#endif
    const std::unique_ptr<platform::Clock> clock = platform::Clock::Create();
    const std::unique_ptr<platform::Sleeper> sleeper = platform::Sleeper::Create();
    kiro::Logger log(*clock, platform::StandardError());
    const kiro::Result<std::string> exe_path = platform::ExecutablePath();
    // What the probation tells (a build installed, one rolled back), held
    // until the run's notifier can deliver it.
    kiro::notify::PendingEvents start_events;
    // Before anything can fail: a new build that cannot even start counts
    // its starts too, and is rolled back after the third.
    const std::unique_ptr<kiro::selfupdate::Probation> probation = kiro::StartProbation(
        settings, exe_path, service_name,
        std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()),
        kiro::selfupdate::ProbationDeps{.clock = *clock,
                                        .sleeper = *sleeper,
                                        .log = log,
                                        .notify = start_events.Sink(),
                                        .exit_process = platform::ExitProcess,
                                        .start_script = platform::StartScriptDetached});

    const kiro::Result<kiro::AccessKeyPair> keys = kiro::LoadAccessKeyPair(vars);
    // A check tells a missing or unusable pair in its plan, and goes on.
    if (!keys.ok() && !settings.check) {
      platform::StandardError().Write(keys.error().Text() + "\n");
      return 1;
    }
    const kiro::AccessKeyPair no_keys;
    // Every connection pool of the process, API or not, trusts the same
    // store, read once.
    const kiro::dnsapi::TransportFactory new_transport = platform::SharingTrust(config.transport);
    const kiro::dnsapi::OwnedApiRuntime api(config.api, *clock, platform::RandomSource::System(),
                                            new_transport, platform::StandardOutput());

    const kiro::AgentRoot root{.settings = settings,
                               .keys = keys.ok() ? keys.value() : no_keys,
                               .config = config,
                               .program = program,
                               .clock = *clock,
                               .sleeper = *sleeper,
                               .log = log,
                               .out = platform::StandardOutput(),
                               .api = api.runtime(),
                               .new_transport = new_transport,
                               .working_dir = platform::WorkingDirectory(),
                               .exe_path = exe_path,
                               .service_name = service_name,
                               .probation = probation.get(),
                               .start_events = &start_events};
    if (settings.check) return kiro::RunCheckAgent(root, keys.ok() ? kiro::Error() : keys.error());
    if (settings.once) return kiro::RunOnceAgent(root);
    return kiro::RunAgent(root);
  };
  if (action != Action::kRun) return run(std::string());

  const kiro::Result<std::string> exe = platform::ExecutablePath();
  const std::string log_path =
      kiro::BesideExecutable(exe.ok() ? exe.value() : program, kiro::kServiceLogFile);
  const kiro::Result<int> status =
      platform::RunAsService(kiro::kServiceName, log_path, [&] { return run(kiro::kServiceName); });
  if (!status.ok()) {
    platform::StandardError().Write(status.error().Text() + "\n");
    return 1;
  }
  return status.value();
}
