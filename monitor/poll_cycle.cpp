#include "monitor/poll_cycle.h"

namespace orvik {

PollCycle::PollCycle(const PollCycleContext& context)
    : c_(context),
      pollDriver_(c_.driver, c_.db, c_.log, c_.ring, settings_),
      driverWatch_(c_.driver, c_.builder, c_.flags, c_.log, c_.ring, c_.clock) {
  pollDriver_.SetAlertSink(c_.alerts);
}

void PollCycle::Stop() {
  std::lock_guard<std::mutex> l(waitMu_);
  // Set under the mutex so that it cannot slip in between the waiter's test and its sleep, where
  // the notify would be lost.
  stopped_ = true;
  waitCv_.notify_all();
}

void PollCycle::Wake() {
  std::lock_guard<std::mutex> l(waitMu_);
  waitCv_.notify_all();
}

bool PollCycle::WaitForDatabase() {
  std::unique_lock<std::mutex> l(waitMu_);
  while (!stopped_ && !c_.flags.databaseReady.load()) {
    // databaseReady is not guarded by `waitMu_`, so a Wake may come just before the sleep begins;
    // the timeout limits that delay to a second.
    waitCv_.wait_for(l, std::chrono::seconds(1));
  }
  return !stopped_;
}

void PollCycle::RunPollCycle() {
  if (!WaitForDatabase()) return;
  if (c_.settings) {
    settings_ = c_.settings();
  } else {
    SetDefaultSettings(settings_);
  }
  std::unique_lock<DatabaseMutex> lock(c_.db.mutex());
  RunSteps();
}

void PollCycle::RunSteps() {
  DaemonFlags& flags = c_.flags;
  DriverFacade& driver = c_.driver;
  bool changed = false;
  if (!driverWatch_.BeginCycle(settings_.pollInterval)) {
    if (flags.configChanged) c_.clients.MarkClientsChanged();
    return;
  }

  bool errorsChanged = false;
  pollDriver_.CheckMediaErrors(&errorsChanged);
  if (errorsChanged) changed = true;

  if (pollDriver_.sbbmCheckPending()) {
    bool blocksChanged = false;
    pollDriver_.CheckBadBlocks(&blocksChanged);
    if (blocksChanged) changed = true;
  } else if (pollDriver_.ReportChangedBadBlocks()) {
    // The logs are read again when the controller marks them changed (any
    // adapter-status read, the media-error step's above all).
    changed = true;
  }

  if (const DrivePoll poll = driver.PollPhysicalDriveStates();
      !poll.changed.empty() || poll.refresh) {
    if (poll.refresh) c_.builder.RefreshDatabase();
    changed = true;
    flags.configRefreshed = true;
  }

  {
    bool refresh = false;
    bool anyChanged = false;
    for (LogicalDriveRecord& ld : c_.db.logicalDriveList) {
      const LogicalDriveRefresh r = driver.RefreshLogicalDriveState(ld, false);
      anyChanged = anyChanged || r.changed;
      refresh = refresh || r.refresh;
    }
    if (refresh) {
      c_.builder.RefreshDatabase();
      changed = true;
    } else if (anyChanged) {
      changed = true;
    }
  }

  const int64_t smartSeconds = int64_t(settings_.smartCheckInterval) * 60;
  if (c_.refreshTimer.RefreshTimerDue(smartSeconds)) {
    if (driver.CheckSmartStatus()) flags.configChanged = true;
  }

  // Done or not, the status read changes nothing the clients see; new
  // events start the collection.
  if (driver.HasDriverInfo()) driver.ReadEventLogStatus(false);

  // The rebuild decisions need a driver that answered this cycle; without
  // one they wait for its return.
  driverWatch_.EndCycle();
  if (!driverWatch_.lost()) RunRebuildChecks();

  if (changed || flags.configChanged) c_.clients.MarkClientsChanged();

  firstPollCycle_ = false;
}

void PollCycle::RunRebuildChecks() {
  DaemonFlags& flags = c_.flags;
  pollDriver_.CountRebuildRetries();
  // Every cycle: however the last operation on a degraded mirror ended (a
  // result that could not be read, a stop, a driver that came back), the
  // cycle that sees it with nothing running starts its rebuild.
  const bool everything = firstPollCycle_ || flags.configRefreshed;
  pollDriver_.CheckLogicalDriveAndRebuildIfDegraded(everything);
  flags.configRefreshed = false;

  if (settings_.stopRebuildOnThreshold != 0 && pollDriver_.AnyRebuildRunning()) {
    pollDriver_.StopRebuildIfErrorThresholdReached();
  }
}

}  // namespace orvik
