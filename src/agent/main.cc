// kiro: keeps the DNS A records of this machine's node codes pointed at its
// public address.
#include <string>
#include <vector>

#include "agent/credentials.h"
#include "agent/flag_set.h"
#include "agent/run.h"
#include "agent/settings.h"
#include "base/text.h"
#include "platform/console.h"
#include "platform/proxy_env.h"
#include "platform/system.h"

int main(int argc, char** argv) {
  using kiro::FlagSet;
  kiro::platform::OpenStandardDescriptors();
  kiro::platform::InitAllocator();
  kiro::platform::InitConsole();
  const std::vector<std::string> args = kiro::platform::Arguments(argc, argv);
  const std::string program = args.empty() ? std::string("kiro") : args[0];

  kiro::Settings settings;
  FlagSet flags(program);
  // An unreadable host name leaves the -nid default empty, silently.
  const kiro::Result<std::string> host = kiro::platform::HostName();
  kiro::DefineFlags(flags, &settings, host.ok() ? host.value() : std::string());
  const FlagSet::ParseResult parsed =
      flags.Parse(std::vector<std::string>(args.begin() + (args.empty() ? 0 : 1), args.end()));
  if (parsed.outcome != FlagSet::Outcome::kOk) {
    kiro::platform::StandardError().Write(parsed.message);
    return 2;
  }
  if (const std::string conflict = kiro::FlagConflict(settings); !conflict.empty()) {
    kiro::platform::StandardError().Write(conflict + "\n" + flags.Usage());
    return 2;
  }
  settings.nid = kiro::ToLowerUnicode(settings.nid);

  kiro::platform::StandardOutput().Write(kiro::Banner());
  if (settings.version) return 0;

  kiro::Result<kiro::AccessKeyPair> keys = kiro::LoadAccessKeyPair(kiro::platform::ProcessEnv());
  if (!keys.ok()) {
    kiro::platform::StandardError().Write(keys.error().Text() + "\n");
    return 1;
  }
  if (settings.once) return kiro::RunOnceAgent(settings, keys.value());
  return kiro::RunAgent(settings, keys.value(), program);
}
