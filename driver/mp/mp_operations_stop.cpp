// Stopping MP rebuilds and consistency checks, and the activity control
// command that starts and stops the driver's steps.
#include "database/drive_selection.h"
#include "driver/mp/mp_backend.h"
#include "driver/mp/mp_operations.h"
#include "driver/shared/operation_refusals.h"
#include "log/activity_log.h"
#include "log/event_ring.h"

namespace orvik {

// The range check comes first because driverId later indexes the activities of the status block. A
// return of -1 with error untouched means the id was out of range or, after a stop was accepted,
// that its end was not seen.
int MpOperations::ActivityControl(std::unique_lock<DatabaseMutex>& held, uint32_t operation,
                                  uint32_t source, uint32_t target, int32_t driverId, int* error) {
  if (driverId < 0 || size_t(driverId) >= mp::kStatusEntries) return -1;
  mp::ActivityControl c;
  c.operation = operation;
  c.source = source;
  c.target = target;
  if (int r = backend_.channel().Send(__LINE__, mp::DRVCMD_MP_ACTIVITY_CONTROL,
                                      mp::EncodeActivityControl(c), nullptr);
      r != 0) {
    // Send gives a negative errno; callers get it as a positive number.
    if (error) *error = -r;
    return -1;
  }
  if (operation != mp::kOperationStop) return 0;

  const OperationTuning& timing = backend_.tuning();
  OperationSlots& slots = backend_.slots();
  // The first look comes before the first wait, so a step that has already ended returns at once.
  // With stopPolls 10 and stopPoll 100 ms, the waits add up to about one second.
  for (int n = 0; n < timing.stopPolls; ++n) {
    mp::StatusBlock status;
    if (backend_.ReadStatusBlock(&status) != 0) return -1;
    if (status.activities[size_t(driverId)] == mp::kActivityNone) return 0;
    // Closing does not wait for the driver: the step is left as it is.
    if (slots.WaitFor(held, timing.stopPoll, [&] { return slots.closing(); })) return -1;
  }
  backend_.log().TraceMessage(TRACE_ERRORS, "The driver did not end the stopped step\n");
  return -1;
}

int MpOperations::ReportNotStopped(const LogicalDriveRecord& ld, const char* word, int error) {
  return ReportOperationNotStopped(backend_.log(), kMpModule, LogicalDriveDisplayName(ld), word,
                                   error);
}

// With a matching worker running, only the worker talks to the driver, so the stop is not sent
// twice. Without one, the command goes out from here with the addresses the driver reported.
int MpOperations::StopStep(LogicalDriveRecord& ld, WorkerKind kind, const OperationActivity& info) {
  OperationSlots& slots = backend_.slots();
  OperationSlot& slot = slots[ld.number];
  int error = 0;
  CallerLock held(slots.lock());
  // The kind must match as well, so that stopping a check does not end a rebuild worker on the
  // same slot.
  if (slot.kind.load() == kind && slot.runFlag.load() == 1) {
    // The worker sends the stop itself; it waits for the driver no longer
    // than its own stop polls, and this wait a little longer.
    slot.stopError.store(0);
    // stopError is cleared before this store; the other way round could erase the errno the worker
    // leaves there.
    slot.runFlag.store(0);
    slots.Notify();
    const OperationTuning& timing = backend_.tuning();
    // For example, a stopPoll of 100 ms, 10 polls and a firstStepWait of 2000 ms give 1100 + 2000
    // = 3100 ms, against about 1000 ms of polling in the worker.
    const auto bound = timing.stopPoll * (timing.stopPolls + 1) + timing.firstStepWait;
    if (!slots.WaitFor(held.get(), std::chrono::duration_cast<std::chrono::milliseconds>(bound),
                       [&] { return slot.opStep.load() == 0; }))
      return ETIMEDOUT;
    // The worker stores this before it marks the slot idle, so it is the final answer.
    return slot.stopError.load();
  }
  // The return value is not used: only a command the driver did not take counts as an error here.
  ActivityControl(held.get(), mp::kOperationStop, info.source, info.target, ld.driverId, &error);
  return error;
}

void MpOperations::ReportStopped(LogicalDriveRecord& ld, bool rebuild) {
  const char* word = rebuild ? "Rebuilding" : "Check Consistency";
  const std::string name = LogicalDriveDisplayName(ld);
  backend_.log().LogMessage(kMpModule, __LINE__, SEVERITY_INFO, "%s stopped on %s", word,
                            name.c_str());
  if (EventRing* events = backend_.services().events)
    PostOperationEvent(
        *events, {rebuild ? OperationKind::kRebuild : OperationKind::kCheck,
                  OperationPhase::kStopped, ld.number, ld.sourceDrives[0], ld.targetDrives[0]});
  if (ActivityLog* a = backend_.services().activityLog)
    a->AppendActivityRecord(ld.number, rebuild ? ACTIVITY_REBUILD_STOPPED : ACTIVITY_CHECK_STOPPED);
  ResetPairs(ld);
  (rebuild ? ld.rebuildRunning : ld.checkRunning) = 0;
  ld.blocksDone = 0;
}

int MpOperations::StopConsistencyCheck(LogicalDriveRecord& ld) {
  if (!backend_.database()) return -1;
  if (ld.kind == SPARE_POOL_KIND) return kMpSparePoolRefused;
  if (ld.number >= kOperationSlots) return -1;
  OperationSlot& slot = backend_.slots()[ld.number];
  // A worker between two pairs leaves no activity; it is stopped all the same.
  const bool worker = slot.kind.load() == WorkerKind::kCheck && slot.runFlag.load() == 1;
  OperationActivity info;
  // Needed even with a worker, since StopStep may have to send the addresses itself. If the read
  // fails, nothing has been stopped or changed.
  if (backend_.ReadActivityInfo(ld, &info) != 0) return -1;
  if (!worker && info.activity != mp::kActivityCheck) return -1;
  // A stop the driver did not take is no stop: the step runs on, and the
  // next poll cycle follows it again.
  if (int error = StopStep(ld, WorkerKind::kCheck, info); error != 0)
    return ReportNotStopped(ld, "Check Consistency", error);
  ReportStopped(ld, false);
  return 0;
}

// Both rebuild activities are stopped here, because LaunchWorker marks a slot kRebuild for
// everything that is not a check.
int MpOperations::StopRebuild(LogicalDriveRecord& ld) {
  if (!backend_.database()) return -1;
  if (ld.kind == SPARE_POOL_KIND) return kMpSparePoolRefused;
  if (ld.number >= kOperationSlots) return -1;
  OperationSlot& slot = backend_.slots()[ld.number];
  const bool worker = slot.kind.load() == WorkerKind::kRebuild && slot.runFlag.load() == 1;
  OperationActivity info;
  if (backend_.ReadActivityInfo(ld, &info) != 0) return -1;
  const bool driverRebuilds =
      info.activity == mp::kActivityRebuild || info.activity == mp::kActivityRebuildOptimal;
  if (!worker && !driverRebuilds) return -1;
  // On an error the running flag and the pairs stay as they are, since ReportStopped is not
  // reached.
  if (int error = StopStep(ld, WorkerKind::kRebuild, info); error != 0)
    return ReportNotStopped(ld, "Rebuilding", error);
  ReportStopped(ld, true);
  return 0;
}

}  // namespace orvik
