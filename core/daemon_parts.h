// The parts of the daemon that exist without the server and its threads:
// the flags, the event ring and activity log, the database and its
// builder, the driver facade connected to them, the settings store and the
// handler groups over one context. The daemon adds the alerts, the server,
// the poll cycle and the threads; the in-process test fixture builds on
// these same parts.
#pragma once

#include <functional>

#include "alerts/alert_center.h"
#include "common/daemon_flags.h"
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
#include "platform/env.h"
#include "settings/settings_store.h"

namespace orvik {

class DaemonParts {
 public:
  // `log` and `alerts` outlive the parts; no alerts: the test alert
  // answers as not configured. `requestExit` ends the process with a
  // status when the driver's data cannot be kept.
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

 private:
  Env& env_;
  MessageLog& log_;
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
};

}  // namespace orvik
