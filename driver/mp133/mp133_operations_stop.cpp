// Stopping rebuilds and consistency checks, and the activity control
// command that starts and stops the driver's steps.
#include "database/drive_selection.h"
#include "driver/mp133/mp133_backend.h"
#include "driver/mp133/mp133_operations.h"
#include "driver/shared/operation_refusals.h"
#include "log/activity_log.h"
#include "log/event_ring.h"

namespace orvik {
namespace {

// Stops checks and rebuilds in one of two ways. If a worker runs the operation, its run flag is
// cleared and the caller waits until the worker has left its current step; otherwise the stop
// command goes straight to the driver, and the adapter status is polled until the activity has
// ended. An error from the driver leaves the records as they are. Without one the stop is logged,
// posted and recorded, and the pairs and running flags are cleared.
bool IsRebuild(uint8_t activity) {
  return activity == mp133::kActivityRebuild || activity == mp133::kActivityRebuildOptimal;
}

// Has to hold before an id is used to index the adapter status or is narrowed to the command's
// single byte.
bool ValidId(int32_t driverId) {
  return driverId >= 0 && size_t(driverId) < mp133::kMaxLogicalDrives;
}

}  // namespace

int Mp133Operations::ReportNotStopped(const std::string& name, const char* word, int error) {
  return ReportOperationNotStopped(backend_.log(), kMp133Module, name, word, error);
}

int Mp133Operations::ActivityControl(std::unique_lock<DatabaseMutex>& held, uint32_t stepType,
                                     uint32_t source, uint32_t target, uint8_t id, int* error) {
  ConfigDatabase* db = backend_.database();
  if (!db) return -1;
  const uint32_t busType = db->FirstBusType();
  mp133::ActivityControl c;
  c.stepType = stepType;
  c.sourceDrive = FromClientDriveCode(busType, source);
  c.targetDrive = FromClientDriveCode(busType, target);
  // Stays in place for step types other than check and stop, which name no logical drive.
  c.logicalDriveId = mp133::kNoLogicalDrive;
  // The logical drive whose activity a stop waits for.
  int32_t chosen = -1;
  if (stepType == mp133::kStepCheck ||
      (stepType == mp133::kStepStop && id != mp133::kNoLogicalDrive)) {
    const LogicalDriveRecord* ld = db->FindLogicalDriveById(id);
    if (!ld || !ValidId(ld->driverId)) return -1;
    chosen = ld->driverId;
  } else if (stepType == mp133::kStepStop) {
    // The search goes from the source drive's position to its span and takes the first logical
    // drive there with a rebuild code. With code 3 on driver id 0 and source position 0, `chosen`
    // becomes 0 and so does the id byte of the command.
    mp133::AdapterStatus status;
    if (backend_.ReadAdapterStatus(&status, false) != 0) return -1;
    const PhysicalDriveRecord* drive = FindDriveByPosition(*db, 0, c.sourceDrive);
    if (!drive || !drive->span) return -1;
    for (const LogicalDriveLink& l : drive->span->logicalDrives) {
      if (!l.logicalDrive || !ValidId(l.logicalDrive->driverId)) continue;
      if (IsRebuild(status.ActivityCode(size_t(l.logicalDrive->driverId)))) {
        chosen = l.logicalDrive->driverId;
        break;
      }
    }
    if (chosen < 0) return -1;
  }
  if (chosen >= 0) c.logicalDriveId = uint8_t(chosen);
  if (int r = backend_.channel().Send(__LINE__, mp133::DRVCMD_ACTIVITY_CONTROL,
                                      mp133::EncodeActivityControl(c), nullptr);
      r != 0) {
    // Send gives a negative errno, turned positive here. This is the one place that sets `error`:
    // the other -1 results leave it untouched, and the stop functions go by `error` alone.
    if (error) *error = -r;
    return -1;
  }
  // A start is done once the driver has taken the command; following the step is left to the
  // caller.
  if (stepType != mp133::kStepStop) return 0;

  const OperationTuning& timing = backend_.tuning();
  OperationSlots& slots = backend_.slots();
  // With 5 polls of 1 ms the status is read at most five times, with a wait after each read that
  // still shows an activity.
  for (int n = 0; n < timing.stopPolls; ++n) {
    mp133::AdapterStatus status;
    if (backend_.ReadAdapterStatus(&status, false) != 0) return -1;
    if (status.ActivityCode(size_t(chosen)) == mp133::kActivityNone) return 0;
    // Closing does not wait for the driver: the step is left as it is.
    if (slots.WaitFor(held, timing.stopPoll, [&] { return slots.closing(); })) return -1;
  }
  backend_.log().TraceMessage(TRACE_ERRORS, "The driver did not end the stopped step\n");
  return -1;
}

int Mp133Operations::StopConsistencyCheck(LogicalDriveRecord& ld) {
  ConfigDatabase* db = backend_.database();
  if (!db) return -1;
  if (ld.kind == SPARE_POOL_KIND) return kSparePoolRefused;
  if (ld.number >= kOperationSlots) return -1;
  OperationSlots& slots = backend_.slots();
  OperationSlot& slot = slots[ld.number];
  // A worker between two pairs leaves no activity; it is stopped all the same.
  const bool worker = slot.kind.load() == WorkerKind::kCheck && slot.runFlag.load() == 1;
  OperationActivity info;
  if (backend_.ReadActivityInfo(ld, &info) != 0) return -1;
  if (!worker && info.activity != mp133::kActivityCheck) return -1;
  int error = 0;
  {
    CallerLock held(slots.lock());
    if (worker) {
      // Cleared before the run flag drops, so that an error the worker stores in answer to this
      // stop is not wiped out.
      slot.stopError.store(0);
      slot.runFlag.store(0);
      slots.Notify();
      // stopError is read only after opStep is back to 0, when the worker has finished with its
      // step.
      slots.Wait(held.get(), [&] { return slot.opStep.load() == 0; });
      error = slot.stopError.load();
    } else {
      ActivityControl(held.get(), mp133::kStepStop, info.source, info.target, uint8_t(ld.driverId),
                      &error);
    }
  }
  std::string name = LogicalDriveDisplayName(ld);
  // A stop the driver did not take is no stop: the step runs on, and the
  // next poll cycle follows it again.
  if (error != 0) return ReportNotStopped(name, "Check Consistency", error);
  backend_.log().LogMessage(kMp133Module, __LINE__, SEVERITY_INFO, "%s stopped on %s",
                            "Check Consistency", name.c_str());
  // The event takes its drives from the stored pairs, so it has to be posted before ResetPairs.
  if (EventRing* events = backend_.services().events)
    PostOperationEvent(*events, {OperationKind::kCheck, OperationPhase::kStopped, ld.number,
                                 ld.sourceDrives[0], ld.targetDrives[0]});
  if (ActivityLog* a = backend_.services().activityLog)
    a->AppendActivityRecord(ld.number, ACTIVITY_CHECK_STOPPED);
  ResetPairs(ld);
  // The stop has been reported here. Left set, the flag's later drop to zero would be reported by
  // ReportLogicalDriveChanges as another end.
  ld.checkRunning = 0;
  ld.blocksDone = 0;
  return 0;
}

int Mp133Operations::StopRebuild(LogicalDriveRecord& requested) {
  ConfigDatabase* db = backend_.database();
  if (!db) return -1;
  LogicalDriveRecord& ld = RebuildOwner(requested);
  if (ld.kind == SPARE_POOL_KIND) return kSparePoolRefused;
  if (ld.number >= kOperationSlots) return -1;
  OperationSlots& slots = backend_.slots();
  OperationSlot& slot = slots[ld.number];
  const bool worker = slot.kind.load() == WorkerKind::kRebuild && slot.runFlag.load() == 1;
  OperationActivity info;
  if (backend_.ReadActivityInfo(ld, &info) != 0) return -1;
  if (!worker && !IsRebuild(info.activity)) return -1;
  int error = 0;
  {
    CallerLock held(slots.lock());
    if (worker) {
      slot.stopError.store(0);
      slot.runFlag.store(0);
      slots.Notify();
      slots.Wait(held.get(), [&] { return slot.opStep.load() == 0; });
      error = slot.stopError.load();
    } else {
      // Unlike the check, this passes no id, so ActivityControl looks for the rebuild on the
      // source drive's span. If it finds none, nothing is sent, `error` stays 0 and the stop is
      // still reported.
      ActivityControl(held.get(), mp133::kStepStop, info.source, info.target,
                      mp133::kNoLogicalDrive, &error);
    }
  }
  if (error != 0) return ReportNotStopped(LogicalDriveDisplayName(ld), "Rebuilding", error);
  // StartRebuild flagged the logical drives of the span, so the same set is cleared here, each
  // with its own log line and activity record. The event below is posted once, for the owner.
  for (size_t number : SpanSlots(ld)) {
    LogicalDriveRecord* each = db->FindLogicalDrive(uint32_t(number));
    if (!each) continue;
    each->rebuildRunning = 0;
    each->blocksDone = 0;
    std::string name = LogicalDriveDisplayName(*each);
    backend_.log().LogMessage(kMp133Module, __LINE__, SEVERITY_INFO, "%s stopped on %s",
                              "Rebuilding", name.c_str());
    if (ActivityLog* a = backend_.services().activityLog)
      a->AppendActivityRecord(each->number, ACTIVITY_REBUILD_STOPPED);
  }
  if (EventRing* events = backend_.services().events)
    PostOperationEvent(*events, {OperationKind::kRebuild, OperationPhase::kStopped, ld.number,
                                 ld.sourceDrives[0], ld.targetDrives[0]});
  // Pairs are stored only in the owner's record, so only that one is reset, after the event has
  // used them.
  ResetPairs(ld);
  return 0;
}

}  // namespace orvik
