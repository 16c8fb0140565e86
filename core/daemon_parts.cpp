/*
 * Constructs the daemon's parts and makes the connections their constructors cannot: the driver
 * facade is built before the settings store and the database builder, so it is given both
 * afterwards. The poll cycle comes later still, once the caller can supply its links. Each round
 * runs the cycle first and then, under the database lock, the alerts' look at the result.
 */
#include "core/daemon_parts.h"

namespace orvik {

DaemonParts::DaemonParts(Env& env, MessageLog& log, AlertCenter* alerts,
                         std::function<void(int status)> requestExit)
    : env_(env),
      log_(log),
      alerts_(alerts),
      events_(env.clock()),
      activityLog_(env.paths(), &log_, env.clock()),
      database_(flags_),
      driver_(env, log_, flags_),
      settingsHooks_(driver_, &activityLog_),
      settings_(env.paths(), log_, flags_, settingsHooks_, &events_),
      builder_(database_, driver_, flags_),
      handlerContext_{
          database_,     driver_, settings_, activityLog_, events_, driver_.eventLogCache(),
          progressLock_, flags_,  log_,      env_,         alerts},
      handlerGroups_(handlerContext_) {
  driver_.Connect(WireDriverServices(database_, events_, activityLog_, progressLock_, &settings_,
                                     std::move(requestExit)));
  driver_.SetDatabaseBuilder(&builder_);
  if (alerts_)
    events_.SetObserver(
        [this](const OperationEvent& e, const EventReport* r) { alerts_->ObserveRingEvent(e, r); });
}

PollCycle& DaemonParts::AddPollCycle(PollCycleLinks links) {
  std::function<OptionsRecord()> settings = std::move(links.settings);
  if (!settings) settings = [this] { return settings_.Current(); };
  pollCycle_ = std::make_unique<PollCycle>(
      PollCycleContext{driver_, builder_, database_, flags_, std::move(settings), links.clients,
                       links.smartTimer, log_, events_, env_.clock(), alerts_});
  DriverWatch& watch = pollCycle_->driverWatch();
  // Rounds up to whole units: a count of 1500 gives 2499 / 1000 = 2, and 1 gives 1, not 0.
  if (DeadlineDriverDevice* d = env_.deadlines())
    watch.SetMissedDeadline([d] { return (int64_t(d->missedDeadline().count()) + 999) / 1000; });
  if (alerts_)
    watch.SetObserver([this](const DriverLinkChange& change) {
      alerts_->Raise(change.lost ? MakeDriverLostAlert(change.since) : MakeDriverRestoredAlert());
    });
  return *pollCycle_;
}

void DaemonParts::RunPollCycle() {
  pollCycle_->RunPollCycle();
  // Tested after the cycle, since a stop may arrive while it runs.
  if (!alerts_ || !flags_.databaseReady.load() || pollStopped_.load()) return;
  std::lock_guard<DatabaseMutex> hold(database_.mutex());
  alerts_->AfterPollCycle(database_);
}

void DaemonParts::StopPollCycle() {
  // Set before Stop(), so a cycle that Stop() cuts short finds the flag and skips the alerts.
  pollStopped_ = true;
  if (pollCycle_) pollCycle_->Stop();
}

}  // namespace orvik
