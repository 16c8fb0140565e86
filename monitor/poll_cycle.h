// One pass of monitoring, run by the main loop whenever its poll timer is
// due: error logs, bad blocks, drive and logical-drive states, SMART, the
// controller event log, the automatic rebuild and rebuild-stop checks, and
// finally the change notice to the registered clients. A driver that no
// longer answers is told loudly and reopened (DriverWatch); until it is
// back the cycles do nothing else.
//
// Locking: RunPollCycle takes the database lock (ConfigDatabase::mutex())
// itself, once the database is ready, and holds it for the whole pass; the
// caller must not hold it. A facade operation that waits for a worker
// releases it through a condition variable tied to that mutex.
//
// Wiring: the daemon's parts pass its driver facade and DatabaseBuilder, its
// SettingsStore's Current() as `settings`, the server's client registry as
// `clients` and the slow timer; MainLoopHooks::runPollCycle calls
// RunPollCycle, and the shutdown calls Stop().
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "common/change_notifier.h"
#include "common/clock.h"
#include "common/daemon_flags.h"
#include "common/refresh_timer.h"
#include "database/config_database.h"
#include "driver/database_builder.h"
#include "driver/driver_facade.h"
#include "log/event_ring.h"
#include "log/message_log.h"
#include "monitor/driver_watch.h"
#include "monitor/poll_driver.h"
#include "settings/options_record.h"

namespace orvik {

struct PollCycleContext {
  DriverFacade& driver;
  // The refresh after drive changes and the read after the driver's return.
  DatabaseBuilder& builder;
  ConfigDatabase& db;
  DaemonFlags& flags;
  // The current settings record (SettingsStore::Current), read once at the
  // start of every cycle.
  std::function<OptionsRecord()> settings;
  ChangeNotifier& clients;
  RefreshTimer& refreshTimer;  // the slow SMART timer
  MessageLog& log;
  EventRing& ring;
  const TimeSource& clock;  // the Env's
  // Alerts of the monitoring steps; none: no alerts.
  AlertSink* alerts = nullptr;
};

class PollCycle {
 public:
  explicit PollCycle(const PollCycleContext& context);

  // Fits MainLoopHooks::runPollCycle. Waits (in steps of at most a second)
  // until databaseReady is set; returns without doing anything once Stop()
  // was called.
  void RunPollCycle();

  // Ends a wait for the database at once and makes later cycles do
  // nothing. For the daemon's exit. Any thread.
  void Stop();
  // Cuts short the current one-second wait so that a databaseReady just
  // set is seen at once. Any thread.
  void Wake();

  bool firstPollCycle() const { return firstPollCycle_; }
  PollDriver& pollDriver() { return pollDriver_; }
  // Whether the driver answers; its SetObserver hears of every loss and
  // return (for the alerts).
  DriverWatch& driverWatch() { return driverWatch_; }

 private:
  // false when stopped before the database became ready.
  bool WaitForDatabase();
  void RunSteps();
  // The automatic rebuild (every degraded mirror in the first cycle and
  // after a refresh; otherwise those not waiting for a retry) and the
  // rebuild stop.
  void RunRebuildChecks();

  PollCycleContext c_;
  OptionsRecord settings_;  // this cycle's copy; pollDriver_ reads it
  PollDriver pollDriver_;
  DriverWatch driverWatch_;
  bool firstPollCycle_ = true;

  std::mutex waitMu_;
  std::condition_variable waitCv_;
  bool stopped_ = false;  // guarded by waitMu_
};

}  // namespace orvik
