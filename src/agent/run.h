// The agent's tasks, started from what `main` built.
//
// `main` is the composition root: it builds, once, everything the process
// holds (clock and sleeper, logger, the start configuration, the API
// runtime, the access key pair, the settings) and hands it here as an
// `AgentRoot`. Every task starts the same way: its `Start...` function is the
// task's body, given its settings and the root's collaborators, and runs until
// the process ends. The self-updater (with -u), the synchroniser and the
// address checker each get a thread of their own; the updater runs on the
// calling thread. Tests build the same root with fakes.
#ifndef KIRO_AGENT_RUN_H_
#define KIRO_AGENT_RUN_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "address/iface_probe.h"
#include "agent/settings.h"
#include "agent/start_config.h"
#include "base/access_key_pair.h"
#include "base/logger.h"
#include "base/result.h"
#include "dnsapi/api_runtime.h"
#include "notify/pending_events.h"
#include "platform/address_watch.h"
#include "platform/clock.h"
#include "platform/net_interface.h"
#include "selfupdate/probation.h"

namespace kiro {

// Nothing is owned: all of it must live until the process ends, since the
// tasks never stop.
struct AgentRoot {
  const Settings& settings;  // final: the flags as parsed
  // Signs the record operations' requests, and goes nowhere else.
  const AccessKeyPair& keys;
  // What the variables read at start configure; the tasks take their parts.
  const StartConfig& config;
  std::string program;  // the name the process was started by
  platform::Clock& clock;
  platform::Sleeper& sleeper;
  Logger& log;
  LineSink& out;  // standard output: the self-updater's start lines
  // The process's API runtime (proxies, trace, endpoint cache); each run
  // joins its own guards to it (record_api_runtime.h).
  const dnsapi::ApiRuntime& api;
  // Connection pools of the address checker and the self-updater.
  dnsapi::TransportFactory new_transport;
  // The self-updater's place: the folder it was started in (an error keeps
  // it from starting, logged) and the running executable (an error is logged
  // and the start name decides).
  Result<std::string> working_dir;
  Result<std::string> exe_path;
  // The Windows service the process runs as; empty from a console. The
  // self-updater's swap script starts it again.
  std::string service_name = {};
  // The machine's interfaces and the system's notice of their changes:
  // -iface and -iface6 read their addresses there, and the IPv6 echo ring's
  // answers are compared with them.
  address::ReadInterfaces read_interfaces = platform::ReadNetInterfaces;
  std::function<Result<std::unique_ptr<platform::AddressWatch>>(std::function<void()>)>
      watch_addresses = platform::AddressWatch::Start;
  // The new build's probation when this start is one (StartProbation); told
  // of every probe answered and every API call that succeeded.
  selfupdate::Probation* probation = nullptr;
  // Events told before the run began (the probation's), handed to the run's
  // notifier (-hook, -webhook) once it stands.
  notify::PendingEvents* start_events = nullptr;
};

// With -u in a run that keeps going (not -once, -check or -v): the
// probation of this folder's builds, started (selfupdate/probation.h).
// Nothing without -u or without the executable's path. A Windows rollback
// starts the service `service_name` again, or, from a console, the
// executable with `args` (the arguments after the program's name) when each
// can be written into the script.
std::unique_ptr<selfupdate::Probation> StartProbation(const Settings& settings,
                                                      const Result<std::string>& exe_path,
                                                      const std::string& service_name,
                                                      const std::vector<std::string>& args,
                                                      selfupdate::ProbationDeps deps);

// Watches for stop requests, starts the self-updater (with -u), arms the
// readiness signal, starts the record synchroniser and the address checker,
// and runs the record updater on the calling thread. Returns the exit status
// should the updater ever return, which it does not.
//
// With -iface or -iface6 the checker of that family reads the interface
// instead of asking an echo, and the system's notice of an address change
// ends its pause at once. Should the system give no notice, one line says
// so and the checker reads the interface every -s seconds only:
//   iface: no notice of address changes here (<why>); the interface is read every -s seconds
int RunAgent(const AgentRoot& root);

// Watches for stop requests and runs one round (-once) on the calling
// thread. Returns the exit status.
int RunOnceAgent(const AgentRoot& root);

}  // namespace kiro

#endif  // KIRO_AGENT_RUN_H_
