// The worker of an MP rebuild or consistency check: pair by pair, start the
// driver's step and follow the status block until the driver is done.
#include "driver/mp/mp_backend.h"
#include "driver/mp/mp_operations.h"
#include "settings/options_record.h"

namespace orvik {
namespace {

uint32_t OperationOf(uint32_t activity) {
  switch (activity) {
    case mp::kActivityCheck:
      return mp::kOperationCheck;
    case mp::kActivityRebuild:
      return mp::kOperationRebuild;
    default:
      return mp::kOperationRebuildOptimal;
  }
}

// The status block is indexed by position; addresses name controller 0's
// drives 0 to 3.
size_t PositionOf(uint8_t address) { return size_t(address) % mp::kStatusEntries; }

}  // namespace

std::chrono::milliseconds MpOperations::StepPoll() const {
  const OperationTuning& timing = backend_.tuning();
  if (timing.stepPoll.count() > 0) return timing.stepPoll;
  return std::chrono::seconds(EffectivePollInterval(backend_.CurrentSettings().pollInterval));
}

MpOperations::StepEnd MpOperations::FollowStep(std::unique_lock<DatabaseMutex>& held,
                                               const MpWorkerOrders& o, uint8_t target) {
  OperationSlots& slots = backend_.slots();
  OperationSlot& self = slots[o.slot];
  // A read the driver missed is tried again at the next look, a few times
  // in a row; the step may well have ended meanwhile.
  int failedReads = 0;
  for (;; slots.WaitFor(held, StepPoll(), [&] { return self.runFlag.load() != 1; })) {
    const int32_t run = self.runFlag.load();
    if (run == 0) return StepEnd::kStopRequested;
    if (run != 1) return StepEnd::kShutdown;
    mp::StatusBlock status;
    if (backend_.ReadStatusBlock(&status) != 0) {
      if (++failedReads > backend_.tuning().toleratedFailedReads) return StepEnd::kFailed;
      continue;
    }
    failedReads = 0;
    if (status.activities[size_t(o.driverId)] != mp::kActivityNone) continue;
    // The driver brings the target in sync as the step ends; one left out
    // of sync was aborted.
    return status.driveStates[PositionOf(target)] == kDriveOnline ? StepEnd::kDone
                                                                  : StepEnd::kFailed;
  }
}

void MpOperations::OperationThread(MpWorkerOrders o) {
  OperationSlots& slots = backend_.slots();
  OperationSlot& self = slots[o.slot];
  std::unique_lock<DatabaseMutex> held(slots.lock());
  self.opStep.store(1);
  self.succeeded.store(true);
  slots.Notify();
  const uint32_t operation = OperationOf(o.activity);
  bool failed = false;
  int sent = 0;
  for (size_t i = 0; i < o.sources.size() && o.sources[i] != o.targets[i] &&
                     o.sources[i] != kNoDrive && o.targets[i] != kNoDrive;
       ++i) {
    if (self.runFlag.load() != 1) break;
    // Only the pair the driver already runs is followed without a start.
    int error = 0;
    if (!(i == 0 && o.alreadyRunning) &&
        ActivityControl(held, operation, o.sources[i], o.targets[i], o.driverId, &error) != 0) {
      if (!self.started.load()) self.startError.store(error);
      backend_.log().TraceMessage(TRACE_ERRORS, "The driver did not start the next pair\n");
      failed = true;
      break;
    }
    ++sent;
    self.opStep.fetch_add(1);
    self.started.store(true);
    slots.Notify();
    const StepEnd end = FollowStep(held, o, o.targets[i]);
    if (end == StepEnd::kStopRequested) {
      int stopError = 0;
      ActivityControl(held, mp::kOperationStop, o.sources[i], o.targets[i], o.driverId, &stopError);
      self.stopError.store(stopError);
      break;
    }
    if (end == StepEnd::kShutdown) break;
    if (end == StepEnd::kFailed) {
      failed = true;
      break;
    }
  }
  self.succeeded.store(sent > 0 && !failed);
  slots.MarkIdle(o.slot);
}

}  // namespace orvik
