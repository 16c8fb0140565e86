// The daemon context: every piece of the running daemon's state, owned by
// one object so a test can build a whole daemon in-process.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "alerts/alert_center.h"
#include "common/daemon_flags.h"
#include "core/command_line.h"
#include "core/daemon_parts.h"
#include "core/exit_request.h"
#include "core/locked_group.h"
#include "core/pid_file.h"
#include "database/config_database.h"
#include "driver/database_builder.h"
#include "driver/driver_facade.h"
#include "driver/facade_settings_hooks.h"
#include "handlers/handler_context.h"
#include "handlers/handler_groups.h"
#include "log/activity_log.h"
#include "log/event_ring.h"
#include "log/message_log.h"
#include "log/operation_events.h"
#include "monitor/poll_cycle.h"
#include "platform/env.h"
#include "server/protocol_server.h"
#include "settings/settings_store.h"

namespace orvik {

class Daemon {
 public:
  explicit Daemon(Env& env, ProtocolServerOptions serverOptions = {});
  ~Daemon();

  // The initialization sequence: trace settings, system log, driver
  // detection, driver information, settings, controller type, pid file and
  // the "started" message. false: the daemon must exit 3.
  bool Initialize(const CommandLine& commandLine);

  // The listen socket: 0, or -1 / -2 / -3 (the daemon exits 5).
  int OpenListenSocket();

  // The database thread: first build, databaseReady, then the settings
  // synchronization under IRCD 3.
  void StartDatabaseThread();

  // Called once on the database thread when the first build has ended and
  // requests are served (the listen socket is open by then).
  void SetReadyNotice(std::function<void()> notice) { readyNotice_ = std::move(notice); }

  // The main loop until an exit is requested; returns the exit status.
  int Serve();

  // The shutdown sequence; runs at most once whoever calls it.
  void Shutdown();

  Env& env() { return env_; }
  MessageLog& log() { return log_; }
  DaemonFlags& flags() { return flags_; }
  ExitRequest& exitRequest() { return exitRequest_; }
  DriverFacade& driver() { return driver_; }
  ConfigDatabase& database() { return database_; }
  SettingsStore& settings() { return settings_; }
  EventRing& events() { return events_; }
  ActivityLog& activityLog() { return activityLog_; }
  ProtocolServer& server() { return server_; }
  PollCycle& pollCycle() { return parts_.pollCycle(); }
  DatabaseBuilder& builder() { return builder_; }
  DaemonParts& parts() { return parts_; }
  // Alerts to hooks, mail and the journal. Raise() from any thread, e.g.
  // Raise(MakeDriverLostAlert(since)) where the driver is found lost.
  AlertCenter& alerts() { return alerts_; }

 private:
  void DatabaseThreadMain();

  Env& env_;
  MessageLog log_;
  AlertCenter alerts_;
  ExitRequest exitRequest_;
  DaemonParts parts_;
  // Short names for the parts, which outlive everything below.
  DaemonFlags& flags_;
  EventRing& events_;
  ActivityLog& activityLog_;
  ConfigDatabase& database_;
  DriverFacade& driver_;
  SettingsStore& settings_;
  DatabaseBuilder& builder_;
  ProtocolServer server_;
  std::vector<std::unique_ptr<LockedGroup>> lockedGroups_;
  HeldPidFile pidFile_;
  std::function<void()> readyNotice_;
  int exitStatus_ = 0;
  std::atomic<bool> shutdownDone_{false};
  std::thread databaseThread_;
};

}  // namespace orvik
