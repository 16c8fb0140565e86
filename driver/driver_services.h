// What the backends use besides the driver itself: the database they fill,
// the event ring and activity log they report to, the settings they read,
// and the way to end the process when the driver's data cannot be kept.
// The daemon connects these once, before any thread but its own exists.
#pragma once

#include <functional>
#include <utility>

namespace orvik {

class ActivityLog;
class ConfigDatabase;
class EventRing;
class ProgressLock;
class SettingsStore;

struct DriverServices {
  ConfigDatabase* database = nullptr;
  EventRing* events = nullptr;
  ActivityLog* activityLog = nullptr;
  ProgressLock* progressLock = nullptr;
  SettingsStore* settings = nullptr;
  // Asks the daemon to run its shutdown and exit with `status`. The caller
  // then returns a failure so its own work ends too.
  std::function<void(int status)> requestExit;
};

// The one wiring of the services, for the daemon and every bed alike: each
// service is named here, so one added later cannot be left unset by some.
// `settings` may be null: a bed without a settings store.
inline DriverServices WireDriverServices(ConfigDatabase& database, EventRing& events,
                                         ActivityLog& activityLog, ProgressLock& progressLock,
                                         SettingsStore* settings,
                                         std::function<void(int status)> requestExit) {
  DriverServices s;
  s.database = &database;
  s.events = &events;
  s.activityLog = &activityLog;
  s.progressLock = &progressLock;
  s.settings = settings;
  s.requestExit = std::move(requestExit);
  return s;
}

}  // namespace orvik
