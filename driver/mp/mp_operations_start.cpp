// Starting rebuilds and consistency checks with the MP driver: the pairs,
// the worker, and the start report once the driver took the first step.
#include "database/drive_selection.h"
#include "driver/mp/mp_backend.h"
#include "driver/mp/mp_operations.h"
#include "driver/shared/operation_refusals.h"
#include "log/activity_log.h"
#include "log/event_ring.h"

namespace orvik {

// One missing or not online member is enough to refuse; a link without a drive counts as not
// online.
bool MpOperations::MembersOnline(const LogicalDriveRecord& ld) const {
  for (const DriveLink& m : ld.members)
    if (!m.drive || m.drive->state != kDriveOnline) return false;
  return true;
}

// Clearing first means a shorter list leaves no old pairs behind its end. For the same reason the
// sources and targets passed in must not point into the lists of ld itself. Pairs beyond the size
// of the lists are dropped.
void MpOperations::StorePairs(LogicalDriveRecord& ld, const uint8_t* sources,
                              const uint8_t* targets, int count) {
  ResetPairs(ld);
  for (int i = 0; i < count && size_t(i) < ld.sourceDrives.size(); ++i) {
    ld.sourceDrives[size_t(i)] = sources[i];
    ld.targetDrives[size_t(i)] = targets[i];
  }
}

// kNoDrive is also the end mark: the worker stops at the first pair that holds it, so a cleared
// list means no steps.
void MpOperations::ResetPairs(LogicalDriveRecord& ld) {
  ld.sourceDrives.fill(kNoDrive);
  ld.targetDrives.fill(kNoDrive);
}

// Only the first pair is compared. When it matches, the later pairs stay and the worker goes on
// with them after the step that is already running.
void MpOperations::AdoptPairs(LogicalDriveRecord& ld, const OperationActivity& info) {
  // Lists left from an earlier operation would have the worker start
  // pairs nobody asked for.
  if (ld.sourceDrives[0] == uint8_t(info.source) && ld.targetDrives[0] == uint8_t(info.target))
    return;
  const uint8_t source = uint8_t(info.source);
  const uint8_t target = uint8_t(info.target);
  StorePairs(ld, &source, &target, 1);
}

// The orders are a copy, so the worker is not affected when the lists of ld are restored or reset
// later. The lists must therefore be final before this is called.
MpWorkerOrders MpOperations::OrdersFor(const LogicalDriveRecord& ld, uint32_t activity,
                                       bool alreadyRunning) {
  MpWorkerOrders o;
  o.slot = ld.number;
  o.driverId = ld.driverId;
  o.activity = activity;
  o.ldState = ld.state;
  o.correctMismatches = uint32_t(backend_.CurrentSettings().correctMismatches);
  o.sources = ld.sourceDrives;
  o.targets = ld.targetDrives;
  o.alreadyRunning = alreadyRunning;
  return o;
}

void MpOperations::ReportNotStarted(const LogicalDriveRecord& ld, const char* word, int error) {
  ReportOperationNotStarted(backend_.log(), kMpModule, LogicalDriveDisplayName(ld), word, error);
}

// The slot is filled in before the thread exists, because the worker reads runFlag and sets
// started and startError itself. Resetting them after the launch could wipe out its answer.
bool MpOperations::LaunchWorker(const MpWorkerOrders& orders) {
  OperationSlots& slots = backend_.slots();
  OperationSlot& slot = slots[orders.slot];
  // 1 means run. The worker takes 0 as a request to stop its step and other values as a shutdown
  // that leaves the step alone.
  slot.runFlag.store(1);
  slot.kind.store(orders.activity == mp::kActivityCheck ? WorkerKind::kCheck
                                                        : WorkerKind::kRebuild);
  slot.started.store(false);
  slot.startError.store(0);
  // The slot was already set to running, so a failed launch has to give it back or later starts
  // would find it busy.
  if (!slots.Launch(orders.slot, [this, orders] { OperationThread(orders); })) {
    slots.MarkIdle(orders.slot);
    return false;
  }
  CallerLock held(slots.lock());
  // The worker needs the database lock for its first step, so it can only get there while this
  // wait has released it. The wait also ends when runFlag leaves 1, since no first step may follow
  // then.
  const bool settled = slots.WaitFor(held.get(), backend_.tuning().firstStepWait, [&] {
    return slot.started.load() || slot.runFlag.load() != 1;
  });
  if (!settled) {
    // A driver that does not answer: the worker is told to give up, and
    // this start is not one.
    slot.runFlag.store(0);
    slots.Notify();
    return false;
  }
  // The wait may have ended through runFlag alone, so started decides.
  return slot.started.load();
}

// Called after a fresh start only; an operation taken over was already running and gets no second
// start report. The count ends at the first kNoDrive or at a pair of equal addresses: sources 0,
// 1, kNoDrive against targets 2, 3, kNoDrive give 2.
void MpOperations::RecordStart(LogicalDriveRecord& ld, bool rebuild) {
  ConfigDatabase& db = *backend_.database();
  // Stands in when the services have no event ring, since the call below needs one to write to;
  // what it receives is dropped on return.
  EventRing scratch;
  EventRing* ring = backend_.services().events;
  int count = 0;
  while (size_t(count) < ld.sourceDrives.size() && ld.sourceDrives[size_t(count)] != kNoDrive &&
         ld.sourceDrives[size_t(count)] != ld.targetDrives[size_t(count)])
    ++count;
  LogOperationStart(db, backend_.log(), ring ? *ring : scratch, ld, rebuild ? 'R' : 'C',
                    ld.sourceDrives, ld.targetDrives, count);
  (rebuild ? ld.rebuildRunning : ld.checkRunning) = 1;
  ld.startedHere = 1;
  if (ActivityLog* a = backend_.services().activityLog)
    a->AppendActivityRecord(ld.number, rebuild ? ACTIVITY_REBUILD_STARTED : ACTIVITY_CHECK_STARTED);
}

// The refusals come before the pair lists are touched, so a refused start leaves the record as it
// was. From there on the lists are changed, and a fresh start that fails has to put them back.
int MpOperations::StartConsistencyCheck(LogicalDriveRecord& ld) {
  ConfigDatabase* db = backend_.database();
  if (!db) return -1;
  if (ld.kind == SPARE_POOL_KIND) return kMpSparePoolRefused;
  if (ld.number >= kOperationSlots || !backend_.slots().Idle(ld.number)) return -1;
  OperationActivity info;
  if (backend_.ReadActivityInfo(ld, &info) != 0) return -1;
  const bool takeOver = ld.checkRunning != 0;
  // A take-over needs the driver to be running a check right now; a fresh start needs it to be
  // running nothing.
  if (info.activity != (takeOver ? mp::kActivityCheck : mp::kActivityNone)) return -1;
  // Kept because the worker's orders are read from the lists, which means they are overwritten
  // before it is known whether the start succeeds.
  const auto previousSources = ld.sourceDrives;
  const auto previousTargets = ld.targetDrives;
  if (takeOver) {
    AdoptPairs(ld, info);
  } else {
    if (!MembersOnline(ld)) return -1;
    DrivePairs pairs;
    // A failed computation and an empty result both give -3 here; StartRebuild answers the empty
    // one with -99.
    if (ComputeDrivePairs(*db, DRIVER_KIND_MP, ld, &pairs) != 0 || pairs.count == 0)
      return kMpNoPairsFormed;
    StorePairs(ld, pairs.sources.data(), pairs.targets.data(), pairs.count);
  }
  if (!LaunchWorker(OrdersFor(ld, mp::kActivityCheck, takeOver))) {
    // A failed take-over is not reported and keeps the adopted pair.
    if (!takeOver) {
      ld.sourceDrives = previousSources;
      ld.targetDrives = previousTargets;
      // startError is the errno of a refused first step; LaunchWorker zeroed it, so it stays 0 if
      // the thread never came up.
      ReportNotStarted(ld, "Check Consistency", backend_.slots()[ld.number].startError.load());
    }
    return -1;
  }
  if (!takeOver) RecordStart(ld, false);
  return 0;
}

// Works like StartConsistencyCheck, but forms the pairs before asking the driver, so -3 and -99
// come ahead of a failed read. Member states are not checked here.
int MpOperations::StartRebuild(LogicalDriveRecord& ld) {
  ConfigDatabase* db = backend_.database();
  if (!db) return -1;
  if (ld.kind == SPARE_POOL_KIND) return kMpSparePoolRefused;
  if (ld.number >= kOperationSlots || !backend_.slots().Idle(ld.number)) return -1;
  const bool takeOver = ld.rebuildRunning != 0;
  DrivePairs pairs;
  if (!takeOver) {
    if (ComputeDrivePairs(*db, DRIVER_KIND_MP, ld, &pairs) != 0) return kMpNoPairsFormed;
    if (pairs.count == 0) return kMpNoPairOrSource;
  }
  OperationActivity info;
  if (backend_.ReadActivityInfo(ld, &info) != 0) return -1;
  const bool driverRebuilds =
      info.activity == mp::kActivityRebuild || info.activity == mp::kActivityRebuildOptimal;
  if (takeOver && !driverRebuilds) return -1;
  const auto previousSources = ld.sourceDrives;
  const auto previousTargets = ld.targetDrives;
  if (takeOver)
    AdoptPairs(ld, info);
  else
    StorePairs(ld, pairs.sources.data(), pairs.targets.data(), pairs.count);
  // A take-over keeps the kind the driver reports. Otherwise the driver's own state decides, not
  // the record's: an optimal drive gives activity 3, which the worker sends as operation 2, and
  // other states give activity 1, sent as operation 0.
  const uint32_t activity = takeOver                             ? info.activity
                            : info.state != kLogicalDriveOptimal ? mp::kActivityRebuild
                                                                 : mp::kActivityRebuildOptimal;
  if (!LaunchWorker(OrdersFor(ld, activity, takeOver))) {
    if (!takeOver) {
      ld.sourceDrives = previousSources;
      ld.targetDrives = previousTargets;
      ReportNotStarted(ld, "Rebuilding", backend_.slots()[ld.number].startError.load());
    }
    return -1;
  }
  if (!takeOver) RecordStart(ld, true);
  return 0;
}

// The operation runs on the logical drive of the source, so its slot, lists and flags are the ones
// used. This is always a fresh start, never a take-over.
int MpOperations::StartDriveRebuild(PhysicalDriveRecord& target) {
  ConfigDatabase* db = backend_.database();
  if (!db) return -1;
  PhysicalDriveRecord* source = FindRebuildSource(*db, target);
  if (!source || !source->logicalDrive) return kMpNoPairOrSource;
  LogicalDriveRecord& ld = *source->logicalDrive;
  if (ld.kind == SPARE_POOL_KIND) return kMpSparePoolRefused;
  if (ld.number >= kOperationSlots || !backend_.slots().Idle(ld.number)) return -1;
  OperationActivity info;
  if (backend_.ReadActivityInfo(ld, &info) != 0) return -1;
  const auto previousSources = ld.sourceDrives;
  const auto previousTargets = ld.targetDrives;
  const uint8_t sources[1] = {DriveAddress(*db, *source)};
  const uint8_t targets[1] = {DriveAddress(*db, target)};
  // A single pair; the rest of the lists becomes kNoDrive, so the worker ends after this step.
  StorePairs(ld, sources, targets, 1);
  const uint32_t activity =
      info.state != kLogicalDriveOptimal ? mp::kActivityRebuild : mp::kActivityRebuildOptimal;
  if (!LaunchWorker(OrdersFor(ld, activity, false))) {
    ld.sourceDrives = previousSources;
    ld.targetDrives = previousTargets;
    ReportNotStarted(ld, "Rebuilding", backend_.slots()[ld.number].startError.load());
    return -1;
  }
  RecordStart(ld, true);
  return 0;
}

}  // namespace orvik
