// What a poll-cycle refresh reports about a logical drive: state changes,
// and operations that started, completed or were aborted (texts, events,
// activity records, the last result).
#include <algorithm>
#include <string>

#include "database/drive_selection.h"
#include "driver/driver_facade.h"
#include "driver/mp133/mp133_backend.h"
#include "driver/shared/drive_state_change.h"
#include "log/activity_log.h"
#include "log/event_ring.h"
#include "log/operation_events.h"

namespace orvik {
namespace {

// Compares a logical drive's record with its values from before a refresh and reports the
// differences to the log, the event ring and the activity log. A running flag that has dropped to
// zero leads to a read of the driver's final progress, which tells a completed operation from an
// aborted one. If that read fails, the flag is put back and a failure counter in the drive's slot
// decides between another try and a report with an unknown result. The helper here limits event
// counts to 16 bits: 70000 becomes 65535.
uint16_t Count16(uint32_t v) { return uint16_t(std::min<uint32_t>(v, 0xFFFF)); }

}  // namespace

int Mp133Backend::ReportOperationEnd(LogicalDriveRecord& ld, bool rebuild) {
  mp133::ActivityProgress p;
  // Read before anything is reported: a failed read leaves no log line, record or event behind, so
  // ReportEndOrRetry can call again later without announcing the same end twice.
  if (ReadOperationProgress(ld, &p) != 0) return -1;
  const char* word = rebuild ? "Rebuilding" : "Check Consistency";
  const std::string name = LogicalDriveDisplayName(ld);
  const OperationKind kind = rebuild ? OperationKind::kRebuild : OperationKind::kCheck;
  const int errors = int(p.errorCount);
  const int mismatches = int(p.mismatchCount);
  // Aborted is the default, so a completion code other than kCompletionSucceeded is reported as an
  // abort.
  OperationPhase phase = OperationPhase::kAborted;
  uint8_t code = rebuild ? ACTIVITY_REBUILD_ABORTED : ACTIVITY_CHECK_ABORTED;
  int32_t value1 = 0;
  int32_t value2 = 0;
  if (p.completion == mp133::kCompletionSucceeded) {
    phase = OperationPhase::kCompleted;
    code = rebuild ? ACTIVITY_REBUILD_COMPLETED : ACTIVITY_CHECK_COMPLETED;
    if (errors != 0 || mismatches != 0) {
      // A rebuild counts as corrected whatever the setting says; for a check the setting decides.
      // A check with 0 errors and 3 mismatches and the setting on is logged as information, marked
      // Corrected, and recorded with the values 3 and 0.
      const bool corrected = rebuild || CurrentSettings().correctMismatches != 0;
      log_.LogMessage(kMp133Module, __LINE__, errors != 0 ? SEVERITY_ERROR : SEVERITY_INFO,
                      corrected
                          ? "%s completed with %d errors and %d mismatches (Corrected) on %s"
                          : "%s completed with %d errors and %d mismatches (Un Corrected) on %s",
                      word, errors, mismatches, name.c_str());
      // A rebuild keeps its plain completed code and zero values in the activity record; its
      // counts go to the log, the event and the last result.
      if (!rebuild) {
        code =
            corrected ? ACTIVITY_CHECK_COMPLETED_CORRECTED : ACTIVITY_CHECK_COMPLETED_UNCORRECTED;
        value1 = mismatches;
        value2 = errors;
      }
    } else {
      log_.LogMessage(kMp133Module, __LINE__, SEVERITY_INFO, "%s completed successfully on %s",
                      word, name.c_str());
    }
  } else {
    log_.LogMessage(kMp133Module, __LINE__, SEVERITY_INFO, "%s aborted on %s", word, name.c_str());
  }
  if (ActivityLog* a = context_.services.activityLog)
    a->AppendActivityRecord(ld.number, code, value1, value2);
  if (EventRing* events = context_.services.events) {
    OperationReport r;
    r.kind = kind;
    r.phase = phase;
    r.logicalDrive = ld.number;
    r.source = ld.sourceDrives[0];
    r.target = ld.targetDrives[0];
    r.errors = Count16(p.errorCount);
    r.mismatches = Count16(p.mismatchCount);
    r.corrected = rebuild || CurrentSettings().correctMismatches != 0;
    PostOperationEvent(*events, r);
  }
  ld.lastResult = {p.completion, p.errorCount, p.mismatchCount};
  ld.blocksDone = 0;
  return 0;
}

int Mp133Backend::ReportLogicalDriveChanges(LogicalDriveRecord& ld,
                                            const LogicalDriveBefore& before,
                                            const OperationActivity& /*info*/) {
  const std::string name = LogicalDriveDisplayName(ld);
  if (ld.state != before.state)
    ReportLogicalDriveStateChange(log_, kMp133Module, context_.services.events, ld, before.state);
  if (ld.rebuildRunning != before.rebuildRunning) {
    if (ld.rebuildRunning != 0)
      log_.LogMessage(kMp133Module, __LINE__, SEVERITY_INFO, "%s was started on %s", "Rebuilding",
                      name.c_str());
    else if (!ReportEndOrRetry(ld, true, before.rebuildRunning))
      return -1;
  }
  if (ld.checkRunning != before.checkRunning) {
    if (ld.checkRunning != 0)
      log_.LogMessage(kMp133Module, __LINE__, SEVERITY_INFO, "%s was started on %s",
                      "Check Consistency", name.c_str());
    else if (!ReportEndOrRetry(ld, false, before.checkRunning))
      return -1;
  }
  return 0;
}

bool Mp133Backend::ReportEndOrRetry(LogicalDriveRecord& ld, bool rebuild, uint32_t wasRunning) {
  OperationSlot& slot = slots_[ld.number];
  if (ReportOperationEnd(ld, rebuild) == 0) {
    slot.endReadFailures.store(0);
    return true;
  }
  // fetch_add returns the old value, so the sum is the number of failures including this one. With
  // a limit of 3, the first and second failure return false and the third goes on to report the
  // end as unknown.
  if (slot.endReadFailures.fetch_add(1) + 1 < kEndReadAttempts) {
    // Still running as far as anyone is told: the next poll cycle reads
    // the end again.
    (rebuild ? ld.rebuildRunning : ld.checkRunning) = wasRunning;
    return false;
  }
  // Cleared so that the next end on this slot gets its full number of attempts again.
  slot.endReadFailures.store(0);
  ReportOperationEndUnknown(ld, rebuild);
  return true;
}

void Mp133Backend::ReportOperationEndUnknown(LogicalDriveRecord& ld, bool rebuild) {
  log_.LogMessage(kMp133Module, __LINE__, SEVERITY_WARNING,
                  rebuild ? "Rebuilding on Logical Drive#%d ended, result unknown"
                          : "Check Consistency on Logical Drive#%d ended, result unknown",
                  int(ld.number));
  if (ActivityLog* a = context_.services.activityLog)
    a->AppendActivityRecord(ld.number, rebuild ? ACTIVITY_REBUILD_ABORTED : ACTIVITY_CHECK_ABORTED);
  if (EventRing* events = context_.services.events) {
    OperationReport r;
    r.kind = rebuild ? OperationKind::kRebuild : OperationKind::kCheck;
    r.phase = OperationPhase::kAborted;
    r.logicalDrive = ld.number;
    r.source = ld.sourceDrives[0];
    r.target = ld.targetDrives[0];
    // This flag sets the event apart from a real abort; the activity record above uses the same
    // aborted code for both.
    r.resultUnknown = true;
    PostOperationEvent(*events, r);
  }
  // The final progress could not be read, so the error count is the one the record already holds.
  ld.lastResult = {0, ld.operationErrors, 0};
  ld.blocksDone = 0;
}

}  // namespace orvik
