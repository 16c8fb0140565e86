// The worker of a rebuild or consistency check: pair by pair, start the
// driver's step and follow it until the driver is done.
#include "driver/shared/operation_engine.h"

namespace orvik {

std::chrono::milliseconds OperationEngine::StepPoll() const {
  if (tuning().stepPoll.count() > 0) return tuning().stepPoll;
  return std::chrono::seconds(EffectivePollInterval(CurrentSettings().pollInterval));
}

OperationEngine::StepEnd OperationEngine::FollowStep(std::unique_lock<DatabaseMutex>& held,
                                                     const WorkerOrders& o, size_t pair) {
  OperationSlot& self = slots_[o.slot];
  // A read the driver missed is tried again at the next look, a few times
  // in a row; the step may well have ended meanwhile.
  int failedReads = 0;
  for (;; slots_.WaitFor(held, StepPoll(), [&] { return self.runFlag.load() != 1; })) {
    const int32_t run = self.runFlag.load();
    if (run == 0) return StepEnd::kStopRequested;
    if (run != 1) return StepEnd::kShutdown;
    const StepState state = steps_.ReadStep(o, pair);
    if (state == StepState::kUnreadable) {
      if (++failedReads > tuning().toleratedFailedReads) return StepEnd::kFailed;
      continue;
    }
    failedReads = 0;
    if (state != StepState::kRunning)
      return state == StepState::kDone ? StepEnd::kDone : StepEnd::kFailed;
  }
}

void OperationEngine::OperationThread(WorkerOrders o) {
  OperationSlot& self = slots_[o.slot];
  std::unique_lock<DatabaseMutex> held(slots_.lock());
  for (size_t s : o.owned) slots_[s].opStep.store(1);
  self.succeeded.store(true);
  slots_.Notify();
  bool failed = false;
  int sent = 0;
  for (size_t i = 0; i < o.sources.size() && o.sources[i] != o.targets[i] &&
                     o.sources[i] != kNoDrive && o.targets[i] != kNoDrive;
       ++i) {
    if (self.runFlag.load() != 1) break;
    // Only the pair the driver already runs is followed without a start.
    if (!(i == 0 && o.alreadyRunning)) {
      if (DriverResult r = steps_.SendStart(held, o, i); !r.ok()) {
        if (!self.started.load()) self.startError.store(r.error());
        parts_.log.TraceMessage(TRACE_ERRORS, "The driver did not start the next pair\n");
        failed = true;
        break;
      }
    }
    ++sent;
    for (size_t s : o.owned) slots_[s].opStep.fetch_add(1);
    self.started.store(true);
    slots_.Notify();
    // The step's records are looked up in the database: not while it is
    // being made anew.
    while (!parts_.flags.databaseValid.load() && self.runFlag.load() == 1)
      slots_.WaitFor(held, tuning().invalidPause, [&] { return self.runFlag.load() != 1; });
    const StepEnd end = FollowStep(held, o, i);
    if (end == StepEnd::kStopRequested) {
      self.stopError.store(
          steps_.SendStop(held, o.activity, o.driverId, o.sources[i], o.targets[i]).error());
      break;
    }
    if (end == StepEnd::kShutdown) break;
    if (end == StepEnd::kFailed) {
      failed = true;
      break;
    }
  }
  self.succeeded.store(sent > 0 && !failed);
  for (size_t s : o.owned) slots_.MarkIdle(s);
}

}  // namespace orvik
