// What the request handlers work with. The daemon builds one context and
// the nine handler groups keep a reference to it; every member outlives
// the groups.
//
// Locking: every handler runs on the main thread, called by the dispatcher
// while the caller holds database.mutex() for the whole request, so records
// are read and changed without further locking. Progress values are read
// under progressLock; the event ring, the activity log, the settings store
// and the event-log cache lock themselves.
#pragma once

#include "alerts/alert_center.h"
#include "common/daemon_flags.h"
#include "database/config_database.h"
#include "driver/driver_facade.h"
#include "driver/shared/event_log_cache.h"
#include "log/activity_log.h"
#include "log/event_ring.h"
#include "log/message_log.h"
#include "log/operation_events.h"
#include "platform/env.h"
#include "settings/settings_store.h"

namespace orvik {

struct HandlerContext {
  ConfigDatabase& database;
  DriverFacade& facade;
  SettingsStore& settings;
  ActivityLog& activityLog;
  EventRing& events;
  // The controller event log as the collector copied it.
  EventLogCache& eventLogCache;
  // The same lock the backends' operation threads take around progress.
  ProgressLock& progressLock;
  DaemonFlags& flags;
  MessageLog& log;
  Env& env;
  // The test alert (codes 802, 803); none: they answer as not configured.
  AlertCenter* alerts = nullptr;
};

}  // namespace orvik
