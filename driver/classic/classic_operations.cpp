// Logical-drive state and the rebuilds and checks the driver runs, seen
// through its status answer.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "database/drive_selection.h"
#include "driver/classic/classic_backend.h"
#include "driver/classic/classic_records.h"
#include "driver/classic/classic_status.h"
#include "log/activity_log.h"
#include "log/event_ring.h"
#include "log/operation_events.h"

namespace orvik {
namespace {

// These words go into the log messages, and ReportOperationChange also compares against
// kRebuilding to tell a rebuild from a check.
constexpr const char* kRebuilding = "Rebuilding";
constexpr const char* kCheck = "Check Consistency";

// Activity record codes.
constexpr uint8_t kActivityRebuildStarted = 1;
constexpr uint8_t kActivityRebuildStopped = 2;
constexpr uint8_t kActivityCheckStarted = 3;
constexpr uint8_t kActivityCheckStopped = 4;

// A null pointer means that no such drive was found; it becomes kNoDrive in the event.
struct DrivePair {
  const PhysicalDriveRecord* source = nullptr;
  const PhysicalDriveRecord* target = nullptr;
};

// A rebuild writes the first member that is not online, from its partner;
// a check reads the first pair from the member the source mask names.
DrivePair FirstPair(const LogicalDriveRecord& ld, bool rebuild) {
  if (rebuild) {
    for (const DriveLink& link : ld.members)
      if (link.drive->state != kDriveOnline) return {link.drive->partner, link.drive};
    return {};
  }
  if (ld.members.size() < 2) return {};
  const PhysicalDriveRecord* first = ld.members.At(0)->drive;
  const PhysicalDriveRecord* second = ld.members.At(1)->drive;
  // Bit 0 of the mask stands for member 0. If it is clear, member 1 is the source and the two
  // change places.
  if ((ClassicSourceMask(ld) & 1) == 0) std::swap(first, second);
  return {first, second};
}

}  // namespace

void ClassicBackend::PostOperationEvent(LogicalDriveRecord& ld, bool rebuild, OperationPhase phase,
                                        uint32_t errors, bool takenOver) {
  // The pair is kept from the start: by the end every member is online.
  if (phase == OperationPhase::kStarted || ld.targetDrives[0] == kNoDrive) {
    const DrivePair pair = FirstPair(ld, rebuild);
    ld.sourceDrives[0] = pair.source ? DriveAddress(*db(), *pair.source) : kNoDrive;
    ld.targetDrives[0] = pair.target ? DriveAddress(*db(), *pair.target) : kNoDrive;
  }
  OperationReport r;
  r.kind = rebuild ? OperationKind::kRebuild : OperationKind::kCheck;
  r.phase = phase;
  r.logicalDrive = ld.number;
  r.source = ld.sourceDrives[0];
  r.target = ld.targetDrives[0];
  r.errors = uint16_t(std::min(errors, 0xFFFFu));
  r.takenOver = takenOver;
  PostEvent(r);
  if (phase != OperationPhase::kStarted) ClearOperationDrives(ld);
}

// Readers on the other side use GetOperationProgress with the same lock, so progress should be
// written through here whenever a lock is configured.
void ClassicBackend::SetProgress(LogicalDriveRecord& ld, uint32_t progress) {
  if (services_.progressLock)
    SetOperationProgress(*services_.progressLock, ld, progress);
  else
    ld.progress = progress;
}

LogicalDriveRefresh ClassicBackend::RefreshLogicalDriveState(LogicalDriveRecord& ld, bool initial) {
  LogicalDriveRefresh out;
  if (ld.kind == SPARE_POOL_KIND) return {1};
  const ClassicStatus before{ld.state, ld.rebuildRunning, ld.checkRunning, ld.progress,
                             ld.operationErrors};
  Trace(TRACE_REQUESTS, "IOC_SEND_ACTIVITY\n");
  classic::ActivityBlock answer{ld.driverId, classic::kQueryStatus, 0, 0, 0, 0};
  if (transport_.Activity(&answer) < 0) {
    Trace(TRACE_ERRORS, "Error in getting Status\n");
    return {-1};
  }
  ClassicStatus now;
  if (!MapClassicStatus(answer, initial, &now)) return out;
  ld.state = now.state;
  ld.rebuildRunning = now.rebuildRunning;
  ld.checkRunning = now.checkRunning;
  SetProgress(ld, now.progress);
  ld.operationErrors = now.operationErrors;
  if (initial) return out;

  bool skipProgress = false;
  if (now.state != before.state) {
    out.changed = true;
    ReportStateChange(ld, before.state);
  }
  if (now.rebuildRunning != before.rebuildRunning) {
    out.changed = true;
    skipProgress = ld.startedHere != 0 && now.rebuildRunning != 0;
    ReportOperationChange(ld, kRebuilding, now.rebuildRunning != 0, before.rebuildRunning,
                          before.operationErrors);
  }
  if (now.checkRunning != before.checkRunning) {
    out.changed = true;
    skipProgress = skipProgress || (ld.startedHere != 0 && now.checkRunning != 0);
    ReportOperationChange(ld, kCheck, now.checkRunning != 0, before.checkRunning,
                          before.operationErrors);
  }
  if (now.progress != before.progress && !skipProgress &&
      (now.rebuildRunning != 0 || now.checkRunning != 0)) {
    if (ld.startedHere != 0) {
      ld.lastProgressTime = Now();
    } else if (ld.operationStart == 0) {
      ld.operationStart = Now();
      ld.progressAtStart = now.progress;
    } else {
      ld.lastProgressTime = Now();
    }
  }
  ld.secondsRemaining = ClassicSecondsRemaining(ld.operationStart, ld.lastProgressTime,
                                                now.progress, ld.progressAtStart);
  return out;
}

void ClassicBackend::ReportStateChange(LogicalDriveRecord& ld, uint32_t before) {
  PostEvent(LogicalDriveStateReport{ld.number, ld.state, before});
  const int n = int(ld.number);
  switch (ld.state) {
    case kLogicalDriveCritical:
      log_.LogMessage(kClassicModule, __LINE__, SEVERITY_WARNING, "Logical Drive#%d is critical",
                      n);
      break;
    case kLogicalDriveDegraded:
      log_.LogMessage(kClassicModule, __LINE__, SEVERITY_WARNING, "Logical Drive#%d is degraded",
                      n);
      break;
    case kLogicalDriveOffline15:
      log_.LogMessage(kClassicModule, __LINE__, SEVERITY_WARNING, "Logical Drive#%d is Offline", n);
      break;
    default:
      break;
  }
}

void ClassicBackend::ReportOperationChange(LogicalDriveRecord& ld, const char* word,
                                           bool nowRunning, uint32_t wasRunning,
                                           uint32_t errorsBefore) {
  const std::string name = LogicalDriveDisplayName(ld);
  const bool rebuild = std::string_view(word) == kRebuilding;
  if (nowRunning) {
    log_.LogMessage(kClassicModule, __LINE__, SEVERITY_INFO, "%s was started on %s", word,
                    name.c_str());
    // Told here rather than when sent, whoever started it: only now are
    // the drives it works on in the database.
    // Running already when the database was built (and not sent from
    // here): its start was told before the restart.
    PostOperationEvent(ld, rebuild, OperationPhase::kStarted, 0,
                       wasRunning != 0 && ld.startedHere == 0);
    if (ld.startedHere != 0) {
      ld.operationStart = Now();
      ld.progressAtStart = ld.progress;
      ld.lastProgressTime = 0;
    }
    return;
  }
  ld.operationStart = 0;
  ld.progressAtStart = 0;
  ld.lastProgressTime = 0;
  ld.startedHere = 0;
  // The answer after the end carries no counts: the last ones seen running
  // tell how it went.
  PostOperationEvent(ld, rebuild, OperationPhase::kCompleted, errorsBefore);
  if (errorsBefore != 0) {
    log_.LogMessage(kClassicModule, __LINE__, SEVERITY_ERROR, "%s completed with %d errors on %s",
                    word, int(errorsBefore), name.c_str());
  } else {
    log_.LogMessage(kClassicModule, __LINE__, SEVERITY_INFO, "%s completed successfully on %s",
                    word, name.c_str());
  }
}

// Asks the driver instead of trusting the record, which may be one poll behind. A failed request
// counts as not running.
bool ClassicBackend::Runs(LogicalDriveRecord& ld, int32_t statusCode) {
  Trace(TRACE_REQUESTS, "IOC_SEND_ACTIVITY\n");
  classic::ActivityBlock answer{ld.driverId, classic::kQueryStatus, 0, 0, 0, 0};
  return transport_.Activity(&answer) >= 0 && answer.status == statusCode;
}

void ClassicBackend::AppendActivity(const LogicalDriveRecord& ld, uint8_t code) {
  if (services_.activityLog) services_.activityLog->AppendActivityRecord(ld.number, code);
}

void ClassicBackend::LogStartText(LogicalDriveRecord& ld, char operation) {
  std::vector<std::string> names;
  for (const DriveLink& link : ld.members)
    names.push_back(PhysicalDriveDisplayName(*db(), *link.drive));
  LogOperationStartFromMembers(log_, operation, names, ClassicSourceMask(ld));
}

// Any negative transport code becomes -1, so callers see one failure value.
int ClassicBackend::SendActivity(LogicalDriveRecord& ld, int32_t subCommand) {
  Trace(TRACE_REQUESTS, "IOC_SEND_ACTIVITY\n");
  classic::ActivityBlock block{ld.driverId, subCommand, 0, 0, 0, 0};
  return transport_.Activity(&block) < 0 ? -1 : 0;
}

StartResult ClassicBackend::StartConsistencyCheck(LogicalDriveRecord& ld) {
  if (ld.kind == SPARE_POOL_KIND) return StartResult::kSparePool;
  // Only an optimal drive has the pairs a check compares.
  if (ld.state != kLogicalDriveOptimal) return StartResult::kNoPairsFormed;
  LogStartText(ld, 'C');
  if (SendActivity(ld, classic::kStartCheck) != 0) {
    log_.LogMessage(kClassicModule, __LINE__, SEVERITY_INFO, "%s start error on %s", kCheck,
                    LogicalDriveDisplayName(ld).c_str());
    Trace(TRACE_ERRORS, "Error in Starting the Consistency Check\n");
    return StartResult::kRefused;
  }
  Trace(TRACE_ERRORS, "Start the Consistency Check\n");
  ld.checkRunning = 1;
  ld.startedHere = 1;
  AppendActivity(ld, kActivityCheckStarted);
  return StartResult::kStarted;
}

StartResult ClassicBackend::StartRebuild(LogicalDriveRecord& ld) {
  if (ld.kind == SPARE_POOL_KIND) return StartResult::kSparePool;
  if (ld.state == kLogicalDriveOptimal) LogStartText(ld, 'R');
  if (SendActivity(ld, classic::kStartRebuild) != 0) {
    log_.LogMessage(kClassicModule, __LINE__, SEVERITY_INFO, "%s start error on %s", kRebuilding,
                    LogicalDriveDisplayName(ld).c_str());
    Trace(TRACE_ERRORS, "Error in Starting the Rebuild\n");
    return StartResult::kRefused;
  }
  Trace(TRACE_ERRORS, "Start the Rebuild\n");
  ld.rebuildRunning = 1;
  ld.startedHere = 1;
  AppendActivity(ld, kActivityRebuildStarted);
  return StartResult::kStarted;
}

StopResult ClassicBackend::StopConsistencyCheck(LogicalDriveRecord& ld) {
  if (ld.kind == SPARE_POOL_KIND) return StopResult::SparePool();
  if (!Runs(ld, classic::kStatusChecking) || SendActivity(ld, classic::kStopCheck) != 0) {
    Trace(TRACE_ERRORS, "Error in Stopping the Consistency Check\n");
    return {DriverResult::Failed()};
  }
  Trace(TRACE_ERRORS, "Stop the Consistency Check\n");
  log_.LogMessage(kClassicModule, __LINE__, SEVERITY_INFO, "%s aborted on %s", kCheck,
                  LogicalDriveDisplayName(ld).c_str());
  PostOperationEvent(ld, false, OperationPhase::kStopped);
  ld.checkRunning = 0;
  ld.startedHere = 0;
  ld.operationStart = 0;
  ld.progressAtStart = 0;
  ld.lastProgressTime = 0;
  AppendActivity(ld, kActivityCheckStopped);
  return {};
}

StopResult ClassicBackend::StopRebuild(LogicalDriveRecord& ld) {
  if (ld.kind == SPARE_POOL_KIND) return StopResult::SparePool();
  if (!Runs(ld, classic::kStatusRebuilding) || SendActivity(ld, classic::kStopRebuild) != 0) {
    Trace(TRACE_ERRORS, "Error in Stopping the Rebuild\n");
    return {DriverResult::Failed()};
  }
  Trace(TRACE_ERRORS, "Stop the Rebuild\n");
  log_.LogMessage(kClassicModule, __LINE__, SEVERITY_INFO, "%s aborted on %s", kRebuilding,
                  LogicalDriveDisplayName(ld).c_str());
  PostOperationEvent(ld, true, OperationPhase::kStopped);
  ld.rebuildRunning = 0;
  ld.startedHere = 0;
  ld.operationStart = 0;
  ld.progressAtStart = 0;
  ld.lastProgressTime = 0;
  AppendActivity(ld, kActivityRebuildStopped);
  return {};
}

}  // namespace orvik
