#include "server/protocol_server.h"

#include "settings/options_record.h"

namespace orvik {

ProtocolServer::ProtocolServer(MessageLog& log, DaemonFlags& flags, const ServerSettings& settings,
                               ProtocolServerOptions options)
    : settings_(settings),
      registry_(flags, &log, size_t(settings.maxRegistrations), std::chrono::seconds(10),
                *options.server.clock),
      dispatcher_(flags, options.dispatcher),
      front_(registry_, dispatcher_),
      server_(log, front_, settings_, std::move(options.server)),
      pollTimer_(flags, *options.server.clock),
      refreshTimer_(*options.server.clock),
      loop_(
          server_, pollTimer_,
          MainLoopHooks{
              [this] { return hooks_.pollInterval ? hooks_.pollInterval() : kDefaultPollInterval; },
              [this] {
                if (hooks_.runPollCycle) hooks_.runPollCycle();
              },
              [this] { return hooks_.stopRequested && hooks_.stopRequested(); }},
          &log) {
  dispatcher_.SetStopCheck([this] { return loop_.StopRequested(); });
}

ServerSettings ProtocolServer::LoadSettings(const Paths& paths, MessageLog& log) {
  std::vector<std::string> problems;
  std::string unreadable;
  const std::string file = paths.Map(path::kClientPortFile);
  ServerSettings s = LoadServerSettings(file, &problems, &unreadable);
  // A missing file leaves this empty, so it gives the defaults without a warning.
  if (!unreadable.empty())
    log.LogMessage("Orvik", __LINE__, SEVERITY_WARNING, "%s not read (%s): the defaults apply",
                   path::kClientPortFile, unreadable.c_str());
  for (const std::string& p : problems)
    log.LogMessage("Orvik", __LINE__, SEVERITY_WARNING, "%s ignored in %s", p.c_str(),
                   path::kClientPortFile);
  return s;
}

void ProtocolServer::SetHooks(MainLoopHooks hooks) { hooks_ = std::move(hooks); }

}  // namespace orvik
