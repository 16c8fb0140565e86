// The parts of the daemon that exist without the server and its threads:
// the flags, the event ring and activity log, the database and its
// builder, the driver facade connected to them, the settings store, the
// handler groups over one context and the poll cycle. The daemon adds the
// alerts, the server and the threads; the in-process test fixture builds
// on these same parts.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "alerts/alert_center.h"
#include "common/change_notifier.h"
#include "common/daemon_flags.h"
#include "common/refresh_timer.h"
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
#include "settings/settings_store.h"

namespace orvik {

// What the poll cycle reaches outside the parts: the clients it tells of
// changes and the slow SMART timer (the protocol server's, or a test's).
struct PollCycleLinks {
  ChangeNotifier& clients;
  RefreshTimer& smartTimer;
  // The record each cycle reads; none: the settings store's.
  std::function<OptionsRecord()> settings = {};
};

class DaemonParts {
 public:
  // `log` and `alerts` outlive the parts; no alerts: the test alert
  // answers as not configured and nothing is alerted. `requestExit` ends
  // the process with a status when the driver's data cannot be kept.
  DaemonParts(Env& env, MessageLog& log, AlertCenter* alerts,
              std::function<void(int status)> requestExit);
  DaemonParts(const DaemonParts&) = delete;
  DaemonParts& operator=(const DaemonParts&) = delete;

  Env& env() { return env_; }
  MessageLog& log() { return log_; }
  DaemonFlags& flags() { return flags_; }
  EventRing& events() { return events_; }
  ActivityLog& activityLog() { return activityLog_; }
  ProgressLock& progressLock() { return progressLock_; }
  ConfigDatabase& database() { return database_; }
  DriverFacade& driver() { return driver_; }
  SettingsStore& settings() { return settings_; }
  DatabaseBuilder& builder() { return builder_; }
  HandlerContext& handlerContext() { return handlerContext_; }
  HandlerGroups& handlerGroups() { return handlerGroups_; }

  // Makes the poll cycle, once; `links` outlive the parts.
  PollCycle& AddPollCycle(PollCycleLinks links);
  bool hasPollCycle() const { return pollCycle_ != nullptr; }
  PollCycle& pollCycle() { return *pollCycle_; }
  // One cycle as the main loop runs it: the poll cycle, then the alerts'
  // look at the database it left. The caller holds no lock.
  void RunPollCycle();
  // No cycle does anything from now on, and a wait for the database ends
  // at once (the shutdown). Any thread.
  void StopPollCycle();

 private:
  Env& env_;
  MessageLog& log_;
  AlertCenter* alerts_;
  DaemonFlags flags_;
  EventRing events_;
  ActivityLog activityLog_;
  ProgressLock progressLock_;
  ConfigDatabase database_;
  DriverFacade driver_;
  FacadeSettingsHooks settingsHooks_;
  SettingsStore settings_;
  DatabaseBuilder builder_;
  HandlerContext handlerContext_;
  HandlerGroups handlerGroups_;
  std::atomic<bool> pollStopped_{false};
  // Last: it reads everything above.
  std::unique_ptr<PollCycle> pollCycle_;
};

}  // namespace orvik
