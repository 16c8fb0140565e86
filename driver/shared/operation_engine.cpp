// Starting and stopping rebuilds and consistency checks: the pairs, the
// worker's launch, and the reports of a start and a stop.
#include "driver/shared/operation_engine.h"

#include <algorithm>

#include "database/drive_selection.h"
#include "driver/shared/current_settings.h"
#include "driver/shared/driver_link.h"
#include "log/activity_log.h"
#include "log/event_ring.h"
#include "log/operation_events.h"

namespace orvik {
namespace {

const char* Word(bool rebuild) { return rebuild ? "Rebuilding" : "Check Consistency"; }

// A member slot with no drive counts as not online. With no members at all the result is true, so
// Start relies on its later test for zero pairs to refuse such a drive.
bool MembersOnline(const LogicalDriveRecord& ld) {
  for (const DriveLink& m : ld.members)
    if (!m.drive || m.drive->state != kDriveOnline) return false;
  return true;
}

}  // namespace

// Both lists are emptied first, so the entry after the last pair is kNoDrive and StoredPairs stops
// there. A count beyond the list size is cut off. The input must not point into the record's own
// lists, since they are cleared before the copy.
void StorePairs(LogicalDriveRecord& ld, const uint8_t* sources, const uint8_t* targets, int count) {
  ld.sourceDrives.fill(kNoDrive);
  ld.targetDrives.fill(kNoDrive);
  for (int i = 0; i < count && size_t(i) < ld.sourceDrives.size(); ++i) {
    ld.sourceDrives[size_t(i)] = sources[i];
    ld.targetDrives[size_t(i)] = targets[i];
  }
}

// A pair whose source equals its target ends the count, even if open pairs follow. With sources 1,
// 2, 3 and targets 5, 2, 7 the result is 1.
int StoredPairs(const LogicalDriveRecord& ld) {
  int n = 0;
  while (size_t(n) < ld.sourceDrives.size() && ld.sourceDrives[size_t(n)] != kNoDrive &&
         ld.sourceDrives[size_t(n)] != ld.targetDrives[size_t(n)])
    ++n;
  return n;
}

void AdoptPairs(LogicalDriveRecord& ld, uint8_t source, uint8_t target) {
  // Lists left from an earlier operation would have the worker start
  // pairs nobody asked for.
  if (ld.sourceDrives[0] == source && ld.targetDrives[0] == target) return;
  // One pair replaces the whole list, so the worker has nothing to go on to after the adopted
  // step.
  StorePairs(ld, &source, &target, 1);
}

// Looks first and waits afterwards, stopPolls times over, so a step that is already over costs no
// wait. An unreadable answer fails at once and is not retried. With stopPolls 3 there are three
// looks and three waits; no look follows the last wait.
DriverResult OperationEngine::WaitStopped(std::unique_lock<DatabaseMutex>& held,
                                          const std::function<std::optional<bool>()>& ended) {
  for (int n = 0; n < tuning().stopPolls; ++n) {
    const std::optional<bool> over = ended();
    if (!over) return DriverResult::Failed();
    if (*over) return DriverResult::Ok();
    // WaitFor gives true when its condition held, here closing; a plain timeout gives false and
    // leads to the next look.
    if (slots_.WaitFor(held, tuning().stopPoll, [&] { return slots_.closing(); }))
      return DriverResult::Failed();
  }
  parts_.log.TraceMessage(TRACE_ERRORS, "The driver did not end the stopped step\n");
  return DriverResult::Failed();
}

OptionsRecord OperationEngine::CurrentSettings() const {
  return CurrentOrDefaultSettings(parts_.services.settings);
}

// True means the worker reported its first step as taken. The slots are claimed before the thread
// exists, and the call then blocks until the worker has started, has given up or has used up
// firstStepWait.
bool OperationEngine::LaunchWorker(const WorkerOrders& orders) {
  OperationSlot& slot = slots_[orders.slot];
  const WorkerKind kind =
      orders.activity == rules_.codes.check ? WorkerKind::kCheck : WorkerKind::kRebuild;
  // Each covered slot is claimed, not just the worker's own, because a rebuild may span several
  // logical drives and Stop reads kind and runFlag from the slot of the drive it works on.
  for (size_t s : orders.owned) {
    slots_[s].runFlag.store(1);
    slots_[s].kind.store(kind);
  }
  // Cleared before the launch: a true `started` left by an earlier worker would end the wait below
  // at once and pass for a successful start.
  slot.started.store(false);
  slot.startError.store(0);
  if (!slots_.Launch(orders.slot, [this, orders] { OperationThread(orders); })) {
    // No thread exists to release the slots, so the claim is undone here.
    for (size_t s : orders.owned) slots_.MarkIdle(s);
    return false;
  }
  CallerLock held(slots_.lock());
  // A runFlag that is no longer 1 also ends the wait, so a worker that gives up early does not
  // cost the full firstStepWait.
  const bool settled = slots_.WaitFor(held.get(), tuning().firstStepWait, [&] {
    return slot.started.load() || slot.runFlag.load() != 1;
  });
  if (!settled) {
    // A driver that does not answer: the worker is told to give up, and
    // this start is not one.
    slot.runFlag.store(0);
    slots_.Notify();
    return false;
  }
  // If the worker took its first step and has already finished, this still counts as a start.
  return slot.started.load();
}

// LaunchWorker resets startError to 0, so a start that timed out with no error noted gets the
// general reason and not an older error's text.
void OperationEngine::ReportNotStarted(const LogicalDriveRecord& ld, bool rebuild, int error) {
  const std::string reason =
      error != 0 ? DriverErrorText(error) : std::string("the driver did not take the first step");
  parts_.log.LogMessage(rules_.module, __LINE__, SEVERITY_WARNING, "%s did not start on %s: %s",
                        Word(rebuild), LogicalDriveDisplayName(ld).c_str(), reason.c_str());
}

// Reads the pairs from the record, so StorePairs must have run before. LogOperationStart needs a
// ring by reference; without a configured one the event goes into a local ring and is dropped with
// it.
void OperationEngine::Announce(LogicalDriveRecord& ld, bool rebuild, bool takenOver) {
  EventRing scratch;
  EventRing* ring = parts_.services.events;
  LogOperationStart(*database(), parts_.log, ring ? *ring : scratch, ld, rebuild ? 'R' : 'C',
                    ld.sourceDrives, ld.targetDrives, StoredPairs(ld), takenOver);
}

// The flag is set to 1, not 2: the next poll cycle stores 2, sees a difference and logs the start.
// Covered numbers without a logical drive are skipped.
void OperationEngine::MarkStarted(LogicalDriveRecord& ld, const std::vector<size_t>& owned,
                                  bool rebuild) {
  for (size_t number : owned) {
    LogicalDriveRecord* each =
        number == ld.number ? &ld : database()->FindLogicalDrive(uint32_t(number));
    if (!each) continue;
    (rebuild ? each->rebuildRunning : each->checkRunning) = 1;
    each->startedHere = 1;
    if (ActivityLog* a = parts_.services.activityLog)
      a->AppendActivityRecord(each->number,
                              rebuild ? ACTIVITY_REBUILD_STARTED : ACTIVITY_CHECK_STARTED);
  }
}

// Refusals come first and leave the pair lists alone. Then the pairs are stored, the worker is
// launched and, if that fails, the old lists are put back. The running flags decide between a new
// start and a take-over, so Refresh has to set them before it calls in here.
StartResult OperationEngine::Start(LogicalDriveRecord& requested, bool rebuild,
                                   const DrivePairs* chosen) {
  ConfigDatabase* db = database();
  if (!db) return StartResult::kRefused;
  // A drive rebuild works on the source drive's own logical drive.
  LogicalDriveRecord& ld = rebuild && !chosen ? steps_.RebuildOwner(requested) : requested;
  if (ld.kind == SPARE_POOL_KIND) return StartResult::kSparePool;
  // The number indexes the slots, so it is checked before the first use of one.
  if (ld.number >= kOperationSlots) return StartResult::kRefused;
  const std::vector<size_t> owned =
      rebuild ? steps_.RebuildSlots(ld) : std::vector<size_t>{ld.number};
  // One busy slot among those covered refuses the whole start; two workers would otherwise drive
  // the same logical drive.
  if (std::any_of(owned.begin(), owned.end(), [&](size_t s) { return !slots_.Idle(s); }))
    return StartResult::kRefused;
  // A chosen pair is a new start even when the running flag is set.
  const bool takeOver = !chosen && (rebuild ? ld.rebuildRunning : ld.checkRunning) != 0;
  const bool replan = takeOver && rebuild && rules_.replanAdoptedRebuild;
  DrivePairs pairs;
  if (chosen) {
    pairs = *chosen;
  } else if (rebuild && (!takeOver || replan)) {
    // A failed computation and a successful one without pairs give different results here. For a
    // new check both end as kNoPairsFormed further down.
    if (ComputeDrivePairs(*db, rules_.driverKind, ld, &pairs) != 0)
      return StartResult::kNoPairsFormed;
    if (pairs.count == 0) return StartResult::kNoPairOrSource;
  }
  OperationActivity info;
  if (steps_.ReadActivityInfo(ld, &info) != 0) return StartResult::kRefused;
  // A take-over needs the driver to be running the same kind of operation still. A new check needs
  // an idle driver: if it reports a rebuild, the check is refused. A new rebuild is not held back
  // by the activity read here.
  if (rebuild ? takeOver && !IsRebuild(info.activity)
              : info.activity != (takeOver ? rules_.codes.check : rules_.codes.none))
    return StartResult::kRefused;
  if (!rebuild && !takeOver) {
    if (!MembersOnline(ld)) return StartResult::kRefused;
    if (ComputeDrivePairs(*db, rules_.driverKind, ld, &pairs) != 0 || pairs.count == 0)
      return StartResult::kNoPairsFormed;
  }

  // Kept for the case that the launch fails after the lists were overwritten.
  const auto previousSources = ld.sourceDrives;
  const auto previousTargets = ld.targetDrives;
  if (takeOver && !replan)
    AdoptPairs(ld, steps_.ListCode(info.source), steps_.ListCode(info.target));
  else
    StorePairs(ld, pairs.sources.data(), pairs.targets.data(), pairs.count);
  const bool announced = !takeOver || replan;
  if (announced && rules_.announceBeforeFirstStep) Announce(ld, rebuild, takeOver);
  WorkerOrders o;
  o.slot = ld.number;
  o.driverId = ld.driverId;
  // A take-over keeps the code the driver reported. A new rebuild of a drive in the optimal state
  // gets rebuildOptimal, and in another state rebuild.
  o.activity = !rebuild                             ? rules_.codes.check
               : takeOver                           ? info.activity
               : info.state != kLogicalDriveOptimal ? rules_.codes.rebuild
                                                    : rules_.codes.rebuildOptimal;
  o.sources = ld.sourceDrives;
  o.targets = ld.targetDrives;
  o.alreadyRunning = takeOver;
  o.owned = owned;
  // The running flags have not been touched for a new start, so restoring the lists is enough. A
  // failed take-over gets no "did not start" line.
  if (!LaunchWorker(o)) {
    ld.sourceDrives = previousSources;
    ld.targetDrives = previousTargets;
    if (!takeOver) ReportNotStarted(ld, rebuild, slots_[ld.number].startError.load());
    return StartResult::kRefused;
  }
  if (announced && !rules_.announceBeforeFirstStep) Announce(ld, rebuild, takeOver);
  // In a take-over the flags are already set and the start was not ours, so neither startedHere
  // nor an activity record is written.
  if (!takeOver) MarkStarted(ld, owned, rebuild);
  return StartResult::kStarted;
}

StartResult OperationEngine::StartConsistencyCheck(LogicalDriveRecord& ld) {
  return Start(ld, false, nullptr);
}

StartResult OperationEngine::StartRebuild(LogicalDriveRecord& ld) {
  return Start(ld, true, nullptr);
}

// Hands Start a ready pair, which skips both the pair computation and RebuildOwner: the work runs
// on the logical drive of the source, whichever one the target belongs to.
StartResult OperationEngine::StartDriveRebuild(PhysicalDriveRecord& target) {
  ConfigDatabase* db = database();
  if (!db) return StartResult::kRefused;
  PhysicalDriveRecord* source = FindRebuildSource(*db, target);
  if (!source || !source->logicalDrive) return StartResult::kNoPairOrSource;
  DrivePairs pair;
  pair.sources[0] = DriveAddress(*db, *source);
  pair.targets[0] = DriveAddress(*db, target);
  pair.count = 1;
  return Start(*source->logicalDrive, true, &pair);
}

// Clearing the flags here also keeps the next refresh quiet: it finds 0 before and 0 after and
// reports no end for an operation that was stopped. Flags and activity records go to each covered
// drive, the event is posted once.
void OperationEngine::ReportStopped(LogicalDriveRecord& ld, bool rebuild) {
  ConfigDatabase& db = *database();
  for (size_t number : rebuild ? steps_.RebuildSlots(ld) : std::vector<size_t>{ld.number}) {
    LogicalDriveRecord* each = number == ld.number ? &ld : db.FindLogicalDrive(uint32_t(number));
    if (!each) continue;
    (rebuild ? each->rebuildRunning : each->checkRunning) = 0;
    each->blocksDone = 0;
    parts_.log.LogMessage(rules_.module, __LINE__, SEVERITY_INFO, "%s stopped on %s", Word(rebuild),
                          LogicalDriveDisplayName(*each).c_str());
    if (ActivityLog* a = parts_.services.activityLog)
      a->AppendActivityRecord(each->number,
                              rebuild ? ACTIVITY_REBUILD_STOPPED : ACTIVITY_CHECK_STOPPED);
  }
  if (EventRing* events = parts_.services.events)
    PostOperationEvent(
        *events, {rebuild ? OperationKind::kRebuild : OperationKind::kCheck,
                  OperationPhase::kStopped, ld.number, ld.sourceDrives[0], ld.targetDrives[0]});
  // Emptied last, because the event above still takes the first pair from the lists.
  ld.sourceDrives.fill(kNoDrive);
  ld.targetDrives.fill(kNoDrive);
}

// There are two ways to stop: a worker of this kind is told through its slot and sends the stop
// itself; without one the stop is sent from here. The record changes after the stop went through.
StopResult OperationEngine::Stop(LogicalDriveRecord& requested, bool rebuild) {
  if (!database()) return {DriverResult::Failed()};
  LogicalDriveRecord& ld = rebuild ? steps_.RebuildOwner(requested) : requested;
  if (ld.kind == SPARE_POOL_KIND) return StopResult::SparePool();
  if (ld.number >= kOperationSlots) return {DriverResult::Failed()};
  OperationSlot& slot = slots_[ld.number];
  const WorkerKind kind = rebuild ? WorkerKind::kRebuild : WorkerKind::kCheck;
  // A worker between two pairs leaves no activity; it is stopped all the same.
  const bool worker = slot.kind.load() == kind && slot.runFlag.load() == 1;
  OperationActivity info;
  if (steps_.ReadActivityInfo(ld, &info) != 0) return {DriverResult::Failed()};
  // Without a worker, the driver must itself report an operation of the requested kind.
  if (!worker && !(rebuild ? IsRebuild(info.activity) : info.activity == rules_.codes.check))
    return {DriverResult::Failed()};
  int error = 0;
  {
    CallerLock held(slots_.lock());
    if (worker) {
      // The worker sends the stop itself; it waits for the driver no
      // longer than its own stop polls, and this wait a little longer.
      slot.stopError.store(0);
      slot.runFlag.store(0);
      slots_.Notify();
      const OperationTuning& timing = tuning();
      // With a stopPoll of 100 ms, 10 stopPolls and a firstStepWait of 5 s, the bound is 1.1 s
      // plus 5 s, so 6.1 s.
      const auto bound = timing.stopPoll * (timing.stopPolls + 1) + timing.firstStepWait;
      // An opStep of 0 marks the worker as finished, and its stopError is then final. Running out
      // of time counts as ETIMEDOUT.
      error =
          slots_.WaitFor(held.get(), std::chrono::duration_cast<std::chrono::milliseconds>(bound),
                         [&] { return slot.opStep.load() == 0; })
              ? slot.stopError.load()
              : ETIMEDOUT;
    } else {
      const uint32_t activity = rebuild ? rules_.codes.rebuild : rules_.codes.check;
      error = steps_.SendStop(held.get(), activity, ld.driverId, info.source, info.target).error();
    }
  }
  // A stop the driver did not take is no stop: the step runs on, and the
  // next poll cycle follows it again.
  if (error != 0) {
    const std::string reason = DriverErrorText(error);
    parts_.log.LogMessage(rules_.module, __LINE__, SEVERITY_WARNING,
                          "%s was not stopped on %s: the driver did not take the stop: %s",
                          Word(rebuild), LogicalDriveDisplayName(ld).c_str(), reason.c_str());
    return {DriverResult::Failed(error)};
  }
  ReportStopped(ld, rebuild);
  return {};
}

StopResult OperationEngine::StopConsistencyCheck(LogicalDriveRecord& ld) { return Stop(ld, false); }

StopResult OperationEngine::StopRebuild(LogicalDriveRecord& ld) { return Stop(ld, true); }

}  // namespace orvik
