// The worker of a rebuild or consistency check: pair by pair, start the
// driver's step and follow the adapter status until the driver is done.
#include <algorithm>

#include "database/drive_selection.h"
#include "driver/driver_facade.h"
#include "driver/mp133/mp133_backend.h"
#include "driver/mp133/mp133_operations.h"

namespace orvik {
namespace {

bool IsRebuild(uint8_t activity) {
  return activity == mp133::kActivityRebuild || activity == mp133::kActivityRebuildOptimal;
}

bool ValidId(int32_t driverId) {
  return driverId >= 0 && size_t(driverId) < mp133::kMaxLogicalDrives;
}

uint32_t StepTypeOf(uint8_t activity) {
  switch (activity) {
    case mp133::kActivityCheck:
      return mp133::kStepCheck;
    case mp133::kActivityRebuild:
      return mp133::kStepRebuild;
    default:
      return mp133::kStepRebuildOptimal;
  }
}

}  // namespace

std::chrono::milliseconds Mp133Operations::StepPoll() const {
  const OperationTuning& timing = backend_.tuning();
  if (timing.stepPoll.count() > 0) return timing.stepPoll;
  return std::chrono::seconds(EffectivePollInterval(backend_.CurrentSettings().pollInterval));
}

Mp133Operations::StepEnd Mp133Operations::FollowStep(std::unique_lock<DatabaseMutex>& held,
                                                     const WorkerOrders& o,
                                                     uint32_t sourcePosition) {
  OperationSlots& slots = backend_.slots();
  OperationSlot& self = slots[o.slot];
  const bool check = o.activity == mp133::kActivityCheck;
  // A read the driver missed is tried again at the next look, a few times
  // in a row; the step may well have ended meanwhile.
  int failedReads = 0;
  auto readFailed = [&] { return ++failedReads > backend_.tuning().toleratedFailedReads; };
  for (;; slots.WaitFor(held, StepPoll(), [&] { return self.runFlag.load() != 1; })) {
    int32_t run = self.runFlag.load();
    if (run == 0) return StepEnd::kStopRequested;
    if (run != 1) return StepEnd::kShutdown;
    // Records are looked up again after every wait: a refresh may have
    // replaced them meanwhile.
    ConfigDatabase& db = *backend_.database();
    mp133::AdapterStatus status;
    if (backend_.ReadAdapterStatus(&status, false) != 0) {
      if (readFailed()) return StepEnd::kFailed;
      continue;
    }
    bool running = false;
    uint32_t completion = 0;
    if (check) {
      LogicalDriveRecord* ld = db.FindLogicalDriveById(o.driverId);
      if (!ld || !ValidId(o.driverId)) return StepEnd::kFailed;
      running = status.ActivityCode(size_t(o.driverId)) == mp133::kActivityCheck;
      if (!running) {
        mp133::ActivityProgress p;
        if (backend_.ReadOperationProgress(*ld, &p) != 0) {
          if (readFailed()) return StepEnd::kFailed;
          continue;
        }
        completion = p.completion;
      }
    } else {
      // The driver runs a rebuild for every logical drive on the span it copies.
      PhysicalDriveRecord* source = FindDriveByPosition(db, 0, sourcePosition);
      if (!source || !source->span) return StepEnd::kFailed;
      std::vector<LogicalDriveRecord*> lds;
      for (LogicalDriveLink& l : source->span->logicalDrives)
        if (l.logicalDrive && ValidId(l.logicalDrive->driverId)) lds.push_back(l.logicalDrive);
      if (lds.empty()) return StepEnd::kFailed;
      running = std::any_of(lds.begin(), lds.end(), [&](const LogicalDriveRecord* ld) {
        return IsRebuild(status.ActivityCode(size_t(ld->driverId)));
      });
      bool progressRead = true;
      for (size_t k = 0; !running && k < lds.size(); ++k) {
        mp133::ActivityProgress p;
        if (backend_.ReadOperationProgress(*lds[k], &p) != 0) {
          progressRead = false;
          break;
        }
        if (k == 0)
          completion = p.completion;
        else if (p.completion == mp133::kCompletionAborted)
          completion = p.completion;
      }
      if (!progressRead) {
        if (readFailed()) return StepEnd::kFailed;
        continue;
      }
    }
    failedReads = 0;
    if (!running)
      return completion == mp133::kCompletionSucceeded ? StepEnd::kDone : StepEnd::kFailed;
  }
}

void Mp133Operations::OperationThread(WorkerOrders o) {
  OperationSlots& slots = backend_.slots();
  OperationSlot& self = slots[o.slot];
  std::unique_lock<DatabaseMutex> held(slots.lock());
  for (size_t s : o.owned) slots[s].opStep.store(1);
  slots.Notify();
  const bool check = o.activity == mp133::kActivityCheck;
  const uint32_t stepType = StepTypeOf(o.activity);
  const uint8_t id = check ? uint8_t(o.driverId) : mp133::kNoLogicalDrive;
  for (size_t i = 0; i < o.sources.size() && o.sources[i] != o.targets[i]; ++i) {
    if (self.runFlag.load() != 1) break;
    // Only the pair the driver already runs is followed without a start.
    int error = 0;
    if (!(i == 0 && o.alreadyRunning) &&
        ActivityControl(held, stepType, o.sources[i], o.targets[i], id, &error) != 0) {
      if (!self.started.load()) self.startError.store(error);
      backend_.log().TraceMessage(TRACE_ERRORS, "The driver did not start the next pair\n");
      break;
    }
    for (size_t s : o.owned) slots[s].opStep.fetch_add(1);
    self.started.store(true);
    slots.Notify();
    while (!backend_.flags().databaseValid.load() && self.runFlag.load() == 1)
      slots.WaitFor(held, backend_.tuning().invalidPause, [&] { return self.runFlag.load() != 1; });
    const uint32_t source = FromClientDriveCode(o.busType, o.sources[i]);
    StepEnd end = FollowStep(held, o, source);
    if (end == StepEnd::kStopRequested) {
      // A rebuild of a degraded drive is stopped through its source drive.
      int stopError = 0;
      ActivityControl(
          held, mp133::kStepStop, o.sources[i], o.targets[i],
          stepType == mp133::kStepRebuild ? mp133::kNoLogicalDrive : uint8_t(o.driverId),
          &stopError);
      self.stopError.store(stopError);
      break;
    }
    if (end != StepEnd::kDone) break;
  }
  for (size_t s : o.owned) slots.MarkIdle(s);
}

}  // namespace orvik
