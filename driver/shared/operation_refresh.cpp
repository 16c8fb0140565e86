// The state refresh of a logical drive with a numbered-command driver:
// its state and running operation, the take-over of an operation nobody
// started here, and the reports of operations that started and ended.
#include <algorithm>
#include <string>

#include "database/drive_selection.h"
#include "driver/shared/drive_state_change.h"
#include "driver/shared/operation_engine.h"
#include "log/activity_log.h"
#include "log/event_ring.h"
#include "log/operation_events.h"

namespace orvik {
namespace {

// Caps the count instead of letting it wrap: 70000 becomes 65535, where a bare cast would give
// 4464.
uint16_t Count16(uint32_t v) { return uint16_t(std::min<uint32_t>(v, 0xFFFF)); }

const char* Word(bool rebuild) { return rebuild ? "Rebuilding" : "Check Consistency"; }

}  // namespace

// Saves the old values, reads the driver, updates the record and then reports the differences.
// Status is 0 when the record is up to date, 1 for a spare pool, and -1 when the driver or an
// operation's end could not be read. A build stops after the update and reports nothing.
LogicalDriveRefresh OperationEngine::Refresh(LogicalDriveRecord& ld, bool build) {
  LogicalDriveRefresh out;
  if (ld.kind == SPARE_POOL_KIND || ld.number == kSparePoolNumber) {
    out.status = 1;
    return out;
  }
  out.status = -1;
  if (ld.number >= kOperationSlots) return out;
  OperationSlot& slot = slots_[ld.number];
  // Taken before the driver is read, since the reports further down compare against them.
  const uint32_t stateBefore = ld.state;
  const uint32_t rebuildBefore = ld.rebuildRunning;
  const uint32_t checkBefore = ld.checkRunning;
  // Marks the current step as known, so the first poll cycle after a build does not take it for a
  // new one.
  if (build) slot.stepSeen.store(slot.opStep.load());

  OperationActivity info;
  if (steps_.ReadActivityInfo(ld, &info) != 0) return out;
  ld.state = info.state;

  ProgressLock* lock = parts_.services.progressLock;
  auto setProgress = [&](uint32_t percent) {
    if (lock)
      SetOperationProgress(*lock, ld, percent);
    else
      ld.progress = percent;
  };
  auto storeProgress = [&] {
    setProgress(uint32_t(info.progress));
    ld.blocksDone = info.blocksDone;
    ld.operationErrors = info.errorCount;
    ld.secondsRemaining = info.secondsRemaining;
  };
  // An operation the driver runs without a worker of ours (after a restart,
  // or started by other means) is taken over; at build here, without the
  // facade's refresh, since the database is being made.
  auto takeOver = [&](bool rebuild) {
    // A slot in use means the operation already has a worker.
    if (!slots_.Idle(ld.number)) return;
    if (build) {
      ld.operationOrigin = 1;
      // The caller has set the running flag by now, so Start sees a take-over and sends no new
      // start step.
      rebuild ? StartRebuild(ld) : StartConsistencyCheck(ld);
    } else {
      // A poll cycle just names the operation in the result and leaves the take-over to the
      // caller.
      out.unclaimed = rebuild ? LogicalDriveRefresh::Unclaimed::kRebuild
                              : LogicalDriveRefresh::Unclaimed::kCheck;
    }
  };
  // 1: seen at build (or started here), 2: seen by a poll cycle; a start
  // of ours is thus reported by the next poll cycle.
  const uint32_t seen = build ? 1 : 2;
  // The kind is looked at only while opStep is set, as it may be left from an earlier worker.
  const WorkerKind worker = slot.opStep.load() != 0 ? slot.kind.load() : WorkerKind::kNone;
  // A worker between two pairs: the driver shows nothing until the next
  // step starts, and the operation has not ended.
  const bool betweenPairs = info.activity == rules_.codes.none &&
                            ((worker == WorkerKind::kRebuild && ld.rebuildRunning != 0) ||
                             (worker == WorkerKind::kCheck && ld.checkRunning != 0));
  if (info.activity == rules_.codes.none) {
    if (!betweenPairs) {
      // Clearing is provisional: if the end cannot be read, ReportEndOrRetry puts the old value
      // back.
      ld.rebuildRunning = 0;
      ld.checkRunning = 0;
      // A running initialization keeps its progress value.
      if (!ld.initRunning) setProgress(0);
      ld.blocksDone = 0;
      ld.secondsRemaining = -1;
    }
  } else if (IsRebuild(info.activity) || info.activity == rules_.codes.check) {
    // The other kind's flag is cleared, so a driver that went from a check to a rebuild between
    // two polls yields both a start and an end in ReportChanges. Other activity codes leave both
    // flags alone.
    const bool rebuild = IsRebuild(info.activity);
    (rebuild ? ld.rebuildRunning : ld.checkRunning) = seen;
    (rebuild ? ld.checkRunning : ld.rebuildRunning) = 0;
    storeProgress();
    takeOver(rebuild);
  }
  out.status = 0;
  if (build) return out;

  // Worked out before ReportChanges, which may set a flag back.
  out.changed = ld.state != stateBefore || ld.rebuildRunning != rebuildBefore ||
                ld.checkRunning != checkBefore;
  if (ld.state != stateBefore)
    ReportLogicalDriveStateChange(parts_.log, rules_.module, parts_.services.events, ld,
                                  stateBefore);
  // Leaving here skips the clearing of operationErrors below, so the count survives until the end
  // is read or given up.
  if (!ReportChanges(ld, rebuildBefore, checkBefore)) {
    out.status = -1;
    return out;
  }
  const int32_t step = slot.opStep.load();
  // A step is handled once, when it differs from the last one seen. Going from 2 to 3 asks for a
  // refresh; going from 0 to 1 is merely noted.
  if (step != slot.stepSeen.load()) {
    if (step > 2) out.refresh = true;
    slot.stepSeen.store(step);
  }
  // Comes after the reports because ReportEndUnknown still copies this count into lastResult.
  if (info.activity == rules_.codes.none && !betweenPairs) ld.operationErrors = 0;
  return out;
}

// Compares values, not just zero against nonzero. A start of ours goes from 1 to 2 and is logged
// as started; in the next cycle 2 meets 2 and nothing is said.
bool OperationEngine::ReportChanges(LogicalDriveRecord& ld, uint32_t rebuildBefore,
                                    uint32_t checkBefore) {
  for (bool rebuild : {true, false}) {
    const uint32_t now = rebuild ? ld.rebuildRunning : ld.checkRunning;
    const uint32_t before = rebuild ? rebuildBefore : checkBefore;
    if (now == before) continue;
    if (now != 0)
      parts_.log.LogMessage(rules_.module, __LINE__, SEVERITY_INFO, "%s was started on %s",
                            Word(rebuild), LogicalDriveDisplayName(ld).c_str());
    else if (!ReportEndOrRetry(ld, rebuild, before))
      return false;
  }
  return true;
}

// True once the end has been reported, with or without a result. With kEndReadAttempts at 3, the
// first and second failed reads return false and the third reports the result as unknown. The
// count is kept in the slot across poll cycles and is reset on either outcome.
bool OperationEngine::ReportEndOrRetry(LogicalDriveRecord& ld, bool rebuild, uint32_t wasRunning) {
  OperationSlot& slot = slots_[ld.number];
  if (std::optional<OperationEnd> end = steps_.ReadEnd(ld, rebuild)) {
    slot.endReadFailures.store(0);
    ReportEnd(ld, rebuild, *end);
    return true;
  }
  // fetch_add returns the old count, hence the extra 1 to include this failure.
  if (slot.endReadFailures.fetch_add(1) + 1 < kEndReadAttempts) {
    // Still running as far as anyone is told: the next poll cycle reads
    // the end again.
    (rebuild ? ld.rebuildRunning : ld.checkRunning) = wasRunning;
    return false;
  }
  slot.endReadFailures.store(0);
  ReportEndUnknown(ld, rebuild);
  return true;
}

// Picks one of four log lines: aborted, completed with the driver's counts, completed with the
// worker's own error count, or successful. Activity record, event and lastResult follow from the
// same end.
void OperationEngine::ReportEnd(LogicalDriveRecord& ld, bool rebuild, const OperationEnd& end) {
  const char* word = Word(rebuild);
  const std::string name = LogicalDriveDisplayName(ld);
  MessageLog& log = parts_.log;
  // For a check this is the setting as it stands now, at the end of the operation. A rebuild
  // counts as corrected regardless.
  const bool corrected = rebuild || CurrentSettings().correctMismatches != 0;
  uint8_t code = rebuild ? ACTIVITY_REBUILD_COMPLETED : ACTIVITY_CHECK_COMPLETED;
  int32_t value1 = 0;
  int32_t value2 = 0;
  if (!end.completed) {
    log.LogMessage(rules_.module, __LINE__, SEVERITY_INFO, "%s aborted on %s", word, name.c_str());
    code = rebuild ? ACTIVITY_REBUILD_ABORTED : ACTIVITY_CHECK_ABORTED;
  } else if (end.reported && (end.errors != 0 || end.mismatches != 0)) {
    // Mismatches alone are logged as information, errors raise the severity. A check with 0
    // errors, 4 mismatches and correction off logs "Un Corrected" as information and records the
    // values 4 and 0.
    log.LogMessage(rules_.module, __LINE__, end.errors != 0 ? SEVERITY_ERROR : SEVERITY_INFO,
                   corrected ? "%s completed with %d errors and %d mismatches (Corrected) on %s"
                             : "%s completed with %d errors and %d mismatches (Un Corrected) on %s",
                   word, int(end.errors), int(end.mismatches), name.c_str());
    // A rebuild keeps the plain completed code and zero values; its counts appear in the log line
    // and the event.
    if (!rebuild) {
      code = corrected ? ACTIVITY_CHECK_COMPLETED_CORRECTED : ACTIVITY_CHECK_COMPLETED_UNCORRECTED;
      value1 = int32_t(end.mismatches);
      value2 = int32_t(end.errors);
    }
  } else if (!end.reported && end.errors != 0) {
    log.LogMessage(rules_.module, __LINE__, SEVERITY_ERROR, "%s completed with %d errors on %s",
                   word, int(end.errors), name.c_str());
  } else {
    log.LogMessage(rules_.module, __LINE__, SEVERITY_INFO, "%s completed successfully on %s", word,
                   name.c_str());
  }
  if (ActivityLog* a = parts_.services.activityLog)
    a->AppendActivityRecord(ld.number, code, value1, value2);
  if (EventRing* events = parts_.services.events) {
    OperationReport r;
    r.kind = rebuild ? OperationKind::kRebuild : OperationKind::kCheck;
    r.phase = end.completed ? OperationPhase::kCompleted : OperationPhase::kAborted;
    r.logicalDrive = ld.number;
    r.source = ld.sourceDrives[0];
    r.target = ld.targetDrives[0];
    // An aborted operation posts zero counts, whatever the end report held.
    r.errors = end.completed ? Count16(end.errors) : 0;
    r.mismatches = end.completed ? Count16(end.mismatches) : 0;
    r.corrected = corrected;
    PostOperationEvent(*events, r);
  }
  // Counts from the worker's own account do not replace the previous lastResult.
  if (end.reported) ld.lastResult = {end.result, end.errors, end.mismatches};
  ld.blocksDone = 0;
}

// Recorded as aborted, since no completion was confirmed; the event's resultUnknown tells it apart
// from a real abort.
void OperationEngine::ReportEndUnknown(LogicalDriveRecord& ld, bool rebuild) {
  parts_.log.LogMessage(rules_.module, __LINE__, SEVERITY_WARNING,
                        rebuild ? "Rebuilding on Logical Drive#%d ended, result unknown"
                                : "Check Consistency on Logical Drive#%d ended, result unknown",
                        int(ld.number));
  if (ActivityLog* a = parts_.services.activityLog)
    a->AppendActivityRecord(ld.number, rebuild ? ACTIVITY_REBUILD_ABORTED : ACTIVITY_CHECK_ABORTED);
  if (EventRing* events = parts_.services.events) {
    OperationReport r;
    r.kind = rebuild ? OperationKind::kRebuild : OperationKind::kCheck;
    r.phase = OperationPhase::kAborted;
    r.logicalDrive = ld.number;
    r.source = ld.sourceDrives[0];
    r.target = ld.targetDrives[0];
    r.resultUnknown = true;
    PostOperationEvent(*events, r);
  }
  // The error count is the last one a poll stored while the operation ran. Nothing is known of
  // mismatches, so they are set to 0.
  ld.lastResult = {0, ld.operationErrors, 0};
  ld.blocksDone = 0;
}

}  // namespace orvik
