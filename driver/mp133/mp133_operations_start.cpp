// Starting rebuilds and consistency checks: the pairs, the start report,
// and the worker that runs them.
#include <algorithm>

#include "database/drive_selection.h"
#include "driver/mp133/mp133_backend.h"
#include "driver/mp133/mp133_operations.h"
#include "driver/shared/operation_refusals.h"
#include "log/activity_log.h"
#include "log/event_ring.h"

namespace orvik {
namespace {

// Starts checks and rebuilds in a fixed order: refuse what cannot run, settle the drive pairs,
// read the driver's activity, announce the start, store the pairs in the record, then hand a copy
// of them to a worker. The start call waits until the worker has its first step under way, and
// only then sets the running flags and writes the activity records. A check occupies its own slot,
// a rebuild the slots of the logical drives on its first span. An operation the driver already
// runs can be taken over, which skips the parts that belong to a new start.
bool IsRebuild(uint8_t activity) {
  return activity == mp133::kActivityRebuild || activity == mp133::kActivityRebuildOptimal;
}

}  // namespace

// StartRebuild and StopRebuild both go through here, so they arrive at the same slot whichever
// logical drive of the group was asked for. Without a usable first member the logical drive stands
// for itself.
LogicalDriveRecord& Mp133Operations::RebuildOwner(LogicalDriveRecord& ld) {
  const DriveLink* first = ld.members.head();
  if (first && first->drive && first->drive->logicalDrive) return *first->drive->logicalDrive;
  return ld;
}

// Logical drive 2 on a span with 0, 1 and 2 gives {2, 0, 1}. Neighbours with a number beyond the
// slot table are left out because the results are used as slot indexes; the number of `ld` itself
// is not tested here, so callers check it first.
std::vector<size_t> Mp133Operations::SpanSlots(const LogicalDriveRecord& ld) {
  std::vector<size_t> slots{ld.number};
  const SpanLink* first = ld.spans.head();
  if (!first || !first->span) return slots;
  for (const LogicalDriveLink& l : first->span->logicalDrives)
    if (l.logicalDrive && l.logicalDrive != &ld && l.logicalDrive->number < kOperationSlots)
      slots.push_back(l.logicalDrive->number);
  return slots;
}

bool Mp133Operations::AnyBusy(const std::vector<size_t>& slots) {
  return std::any_of(slots.begin(), slots.end(),
                     [this](size_t s) { return !backend_.slots().Idle(s); });
}

// A member link without a drive counts as not online; an empty member list passes.
bool Mp133Operations::MembersOnline(const LogicalDriveRecord& ld) {
  for (const DriveLink& m : ld.members)
    if (!m.drive || m.drive->state != kDriveOnline) return false;
  return true;
}

uint32_t Mp133Operations::CorrectMismatches() {
  OptionsRecord o = backend_.CurrentSettings();
  return uint32_t(o.correctMismatches);
}

void Mp133Operations::StorePairs(LogicalDriveRecord& ld, const uint8_t* sources,
                                 const uint8_t* targets, int count) {
  // Clearing first puts kNoDrive behind the last pair, which is the end mark StoredPairs looks
  // for. Pairs beyond the size of the arrays are dropped.
  ResetPairs(ld);
  for (int i = 0; i < count && size_t(i) < ld.sourceDrives.size(); ++i) {
    ld.sourceDrives[size_t(i)] = sources[i];
    ld.targetDrives[size_t(i)] = targets[i];
  }
}

// Counts the leading usable pairs and stops at the first empty source or at a source equal to its
// target. Sources 0, 3 with targets 4, 3 give 1.
int Mp133Operations::StoredPairs(const LogicalDriveRecord& ld) {
  int n = 0;
  while (size_t(n) < ld.sourceDrives.size() && ld.sourceDrives[size_t(n)] != kNoDrive &&
         ld.sourceDrives[size_t(n)] != ld.targetDrives[size_t(n)])
    ++n;
  return n;
}

void Mp133Operations::ResetPairs(LogicalDriveRecord& ld) {
  ld.sourceDrives.fill(kNoDrive);
  ld.targetDrives.fill(kNoDrive);
}

void Mp133Operations::ReportNotStarted(const LogicalDriveRecord& ld, const char* word, int error) {
  ReportOperationNotStarted(backend_.log(), kMp133Module, LogicalDriveDisplayName(ld), word, error);
}

bool Mp133Operations::LaunchWorker(WorkerOrders orders) {
  OperationSlots& slots = backend_.slots();
  OperationSlot& slot = slots[orders.slot];
  const WorkerKind kind =
      orders.activity == mp133::kActivityCheck ? WorkerKind::kCheck : WorkerKind::kRebuild;
  // Every owned slot is marked before the thread starts, so the whole span is claimed by the time
  // the worker runs.
  for (size_t s : orders.owned) {
    slots[s].runFlag.store(1);
    slots[s].kind.store(kind);
  }
  // Left over from an earlier operation, these would end the wait below at once or put an old
  // error into the report.
  slot.started.store(false);
  slot.startError.store(0);
  std::vector<size_t> owned = orders.owned;
  // The lambda holds its own copy of the orders, so the worker does not depend on this call's
  // locals.
  if (!slots.Launch(orders.slot, [this, orders] { OperationThread(orders); })) {
    for (size_t s : owned) slots.MarkIdle(s);
    return false;
  }
  CallerLock held(slots.lock());
  // A cleared run flag ends the wait too; otherwise a worker that gives up or is stopped before
  // its first step would keep the caller here. The result is then false because `started` was not
  // set.
  slots.Wait(held.get(), [&] { return slot.started.load() || slot.runFlag.load() != 1; });
  return slot.started.load();
}

int Mp133Operations::StartConsistencyCheck(LogicalDriveRecord& ld) {
  ConfigDatabase* db = backend_.database();
  if (!db) return -1;
  if (ld.kind == SPARE_POOL_KIND) return kSparePoolRefused;
  if (ld.number >= kOperationSlots || !backend_.slots().Idle(ld.number)) return -1;
  // Set already: the driver runs the check without a worker of ours.
  const bool takeOver = ld.checkRunning != 0;
  OperationActivity info;
  if (backend_.ReadActivityInfo(ld, &info) != 0) return -1;
  // The driver must agree with the record: a takeover needs a check under way, a new start needs
  // no activity at all. A rebuild in progress refuses both.
  if (info.activity != (takeOver ? mp133::kActivityCheck : mp133::kActivityNone)) return -1;
  if (!takeOver) {
    if (!MembersOnline(ld)) return -1;
    DrivePairs pairs;
    if (ComputeDrivePairs(*db, DRIVER_KIND_MP133, ld, &pairs) != 0 || pairs.count == 0)
      return kNoPairsFormed;
    // LogOperationStart needs a ring; without the event service its entries go into this one and
    // vanish with it.
    EventRing scratch;
    EventRing* ring = backend_.services().events;
    LogOperationStart(*db, backend_.log(), ring ? *ring : scratch, ld, 'C', pairs.sources,
                      pairs.targets, pairs.count);
    // Must come before the orders are filled, which copy the pairs from the record.
    StorePairs(ld, pairs.sources.data(), pairs.targets.data(), pairs.count);
  } else if (StoredPairs(ld) == 0) {
    return kNoPairOrSource;
  }

  WorkerOrders o;
  o.slot = ld.number;
  o.driverId = ld.driverId;
  o.activity = mp133::kActivityCheck;
  o.ldState = ld.state;
  o.correctMismatches = CorrectMismatches();
  o.sources = ld.sourceDrives;
  o.targets = ld.targetDrives;
  o.alreadyRunning = takeOver;
  o.busType = db->FirstBusType();
  o.owned = {ld.number};
  if (!LaunchWorker(std::move(o))) {
    // A takeover announced no start, so there is nothing to take back.
    if (!takeOver)
      ReportNotStarted(ld, "Check Consistency", backend_.slots()[ld.number].startError.load());
    return -1;
  }
  if (!takeOver) {
    ld.checkRunning = 1;
    ld.startedHere = 1;
    if (ActivityLog* a = backend_.services().activityLog)
      a->AppendActivityRecord(ld.number, ACTIVITY_CHECK_STARTED);
  }
  return 0;
}

int Mp133Operations::StartRebuild(LogicalDriveRecord& requested) {
  ConfigDatabase* db = backend_.database();
  if (!db) return -1;
  LogicalDriveRecord& ld = RebuildOwner(requested);
  if (ld.kind == SPARE_POOL_KIND) return kSparePoolRefused;
  if (ld.number >= kOperationSlots) return -1;
  std::vector<size_t> span = SpanSlots(ld);
  if (AnyBusy(span)) return -1;
  OperationSlot& slot = backend_.slots()[ld.number];

  // A set activitySeen makes the start fresh even while rebuildRunning is set: the pairs are
  // computed anew, replace the stored ones, and the start is announced.
  const bool fresh = ld.rebuildRunning == 0 || slot.activitySeen.load() != 0;
  DrivePairs pairs;
  if (fresh) {
    if (ComputeDrivePairs(*db, DRIVER_KIND_MP133, ld, &pairs) != 0) return kNoPairsFormed;
    // Unlike a check, which answers -3 for both cases, a rebuild tells an empty pair list (-99)
    // from a failed computation (-3).
    if (pairs.count == 0) return kNoPairOrSource;
  } else if (StoredPairs(ld) == 0) {
    return kNoPairOrSource;
  }
  OperationActivity info;
  if (backend_.ReadActivityInfo(ld, &info) != 0) return -1;
  if (fresh) {
    EventRing scratch;
    EventRing* ring = backend_.services().events;
    LogOperationStart(*db, backend_.log(), ring ? *ring : scratch, ld, 'R', pairs.sources,
                      pairs.targets, pairs.count,
                      ld.rebuildRunning != 0 && IsRebuild(info.activity));
    StorePairs(ld, pairs.sources.data(), pairs.targets.data(), pairs.count);
    slot.activitySeen.store(0);
  }

  // Taken before LaunchWorker, which may release the lock while it waits. If the flag is set but
  // the driver reports no rebuild, the worker starts the first pair itself, and the records below
  // are not written again.
  const bool wasRunning = ld.rebuildRunning != 0;
  WorkerOrders o;
  o.slot = ld.number;
  o.driverId = ld.driverId;
  o.activity =
      ld.state != kLogicalDriveOptimal ? mp133::kActivityRebuild : mp133::kActivityRebuildOptimal;
  o.ldState = ld.state;
  o.correctMismatches = CorrectMismatches();
  o.sources = ld.sourceDrives;
  o.targets = ld.targetDrives;
  // Only what the driver runs right now is followed instead of started.
  o.alreadyRunning = wasRunning && IsRebuild(info.activity);
  o.busType = db->FirstBusType();
  o.owned = span;
  if (!LaunchWorker(std::move(o))) {
    if (fresh) ReportNotStarted(ld, "Rebuilding", slot.startError.load());
    return -1;
  }
  if (!wasRunning) {
    for (size_t number : span) {
      LogicalDriveRecord* each = db->FindLogicalDrive(uint32_t(number));
      if (!each) continue;
      each->rebuildRunning = 1;
      each->startedHere = 1;
      if (ActivityLog* a = backend_.services().activityLog)
        a->AppendActivityRecord(each->number, ACTIVITY_REBUILD_STARTED);
    }
  }
  return 0;
}

// Always a new start with a single pair, never a takeover. The rebuild belongs to the source
// drive's logical drive; the target's own link is not consulted.
int Mp133Operations::StartDriveRebuild(PhysicalDriveRecord& target) {
  ConfigDatabase* db = backend_.database();
  if (!db) return -1;
  PhysicalDriveRecord* source = FindRebuildSource(*db, target);
  if (!source || !source->logicalDrive) return kNoPairOrSource;
  LogicalDriveRecord& ld = *source->logicalDrive;
  if (ld.kind == SPARE_POOL_KIND) return kSparePoolRefused;
  if (ld.number >= kOperationSlots) return -1;
  std::vector<size_t> span = SpanSlots(ld);
  if (AnyBusy(span)) return -1;
  const uint8_t sources[1] = {DriveAddress(*db, *source)};
  const uint8_t targets[1] = {DriveAddress(*db, target)};
  OperationActivity info;
  // A driver that cannot be read ends the call here, before a start is announced or the stored
  // pairs are replaced.
  if (backend_.ReadActivityInfo(ld, &info) != 0) return -1;
  EventRing scratch;
  EventRing* ring = backend_.services().events;
  LogOperationStart(*db, backend_.log(), ring ? *ring : scratch, ld, 'R', sources, targets, 1);
  StorePairs(ld, sources, targets, 1);

  WorkerOrders o;
  o.slot = ld.number;
  o.driverId = ld.driverId;
  o.activity =
      ld.state != kLogicalDriveOptimal ? mp133::kActivityRebuild : mp133::kActivityRebuildOptimal;
  o.ldState = ld.state;
  o.correctMismatches = CorrectMismatches();
  o.sources = ld.sourceDrives;
  o.targets = ld.targetDrives;
  o.busType = db->FirstBusType();
  o.owned = span;
  if (!LaunchWorker(std::move(o))) {
    ReportNotStarted(ld, "Rebuilding", backend_.slots()[ld.number].startError.load());
    return -1;
  }
  // One rebuild covers the span, so each logical drive found there is flagged and gets its own
  // activity record.
  for (size_t number : span) {
    LogicalDriveRecord* each = db->FindLogicalDrive(uint32_t(number));
    if (!each) continue;
    each->rebuildRunning = 1;
    each->startedHere = 1;
    if (ActivityLog* a = backend_.services().activityLog)
      a->AppendActivityRecord(each->number, ACTIVITY_REBUILD_STARTED);
  }
  return 0;
}

}  // namespace orvik
