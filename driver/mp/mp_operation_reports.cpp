// How a rebuild or consistency check of the MP driver ended, as the refresh
// reports it: from the driver's last step (command 10), or from the
// worker's own account when the driver has none.
#include <algorithm>
#include <string>

#include "database/drive_selection.h"
#include "driver/mp/mp_backend.h"
#include "log/activity_log.h"
#include "log/event_ring.h"
#include "log/operation_events.h"

namespace orvik {
namespace {

// Saturates rather than wraps, because the event carries 16-bit counts: 70000 is posted as 65535,
// where a plain cast would give 4464.
uint16_t Count16(uint32_t v) { return uint16_t(std::min<uint32_t>(v, 0xFFFF)); }

}  // namespace

void MpBackend::ReportOperationEnd(LogicalDriveRecord& ld, bool rebuild) {
  const char* word = rebuild ? "Rebuilding" : "Check Consistency";
  const std::string name = LogicalDriveDisplayName(ld);
  const OperationKind kind = rebuild ? OperationKind::kRebuild : OperationKind::kCheck;

  CommandReply reply;
  std::optional<mp::ActivityResult> result;
  if (channel_.Send(__LINE__, mp133::DRVCMD_ACTIVITY_PROGRESS,
                    mp::EncodeActivityResultRequest(uint32_t(ld.driverId)), &reply) == 0)
    result = mp::DecodeActivityResult(reply.payload);

  bool completed = false;
  uint32_t errors = 0;
  uint32_t mismatches = 0;
  if (result) {
    completed = result->result != mp::kResultAborted;
    errors = result->errorCount;
    mismatches = result->mismatchCount;
  } else {
    completed = slots_[ld.number].succeeded.load();
    errors = ld.operationErrors;
  }

  uint8_t code = rebuild ? ACTIVITY_REBUILD_ABORTED : ACTIVITY_CHECK_ABORTED;
  int32_t value1 = 0;
  int32_t value2 = 0;
  if (!completed) {
    log_.LogMessage(kMpModule, __LINE__, SEVERITY_INFO, "%s aborted on %s", word, name.c_str());
  } else if (result && (errors != 0 || mismatches != 0)) {
    const bool corrected = rebuild || CurrentSettings().correctMismatches != 0;
    log_.LogMessage(kMpModule, __LINE__, errors != 0 ? SEVERITY_ERROR : SEVERITY_INFO,
                    corrected
                        ? "%s completed with %d errors and %d mismatches (Corrected) on %s"
                        : "%s completed with %d errors and %d mismatches (Un Corrected) on %s",
                    word, int(errors), int(mismatches), name.c_str());
    code = rebuild     ? ACTIVITY_REBUILD_COMPLETED
           : corrected ? ACTIVITY_CHECK_COMPLETED_CORRECTED
                       : ACTIVITY_CHECK_COMPLETED_UNCORRECTED;
    if (!rebuild) {
      value1 = int32_t(mismatches);
      value2 = int32_t(errors);
    }
  } else if (!result && errors != 0) {
    log_.LogMessage(kMpModule, __LINE__, SEVERITY_ERROR, "%s completed with %d errors on %s", word,
                    int(errors), name.c_str());
    code = rebuild ? ACTIVITY_REBUILD_COMPLETED : ACTIVITY_CHECK_COMPLETED;
  } else {
    log_.LogMessage(kMpModule, __LINE__, SEVERITY_INFO, "%s completed successfully on %s", word,
                    name.c_str());
    code = rebuild ? ACTIVITY_REBUILD_COMPLETED : ACTIVITY_CHECK_COMPLETED;
  }
  if (ActivityLog* a = context_.services.activityLog)
    a->AppendActivityRecord(ld.number, code, value1, value2);
  if (EventRing* events = context_.services.events) {
    OperationReport r;
    r.kind = kind;
    r.phase = completed ? OperationPhase::kCompleted : OperationPhase::kAborted;
    r.logicalDrive = ld.number;
    r.source = ld.sourceDrives[0];
    r.target = ld.targetDrives[0];
    r.errors = completed ? Count16(errors) : 0;
    r.mismatches = completed ? Count16(mismatches) : 0;
    r.corrected = rebuild || CurrentSettings().correctMismatches != 0;
    PostOperationEvent(*events, r);
  }
  if (result) ld.lastResult = {result->result, result->errorCount, result->mismatchCount};
  ld.blocksDone = 0;
}

}  // namespace orvik
