// The MP133 driver's steps of a rebuild or consistency check: the activity
// control command (11) that starts and stops a pair, the adapter status and
// the progress counters that show it running and how it ended. A rebuild
// copies a whole span: it belongs to the logical drive of the first member
// and covers every logical drive on that span.
//
// The driver's commands take position codes; the pair lists hold client
// drive codes.
#include <algorithm>

#include "database/drive_selection.h"
#include "driver/mp133/mp133_backend.h"

namespace orvik {
namespace {

bool IsRebuild(uint32_t activity) {
  return activity == command_wire::kActivityRebuild ||
         activity == command_wire::kActivityRebuildOptimal;
}

bool ValidId(int32_t driverId) {
  return driverId >= 0 && size_t(driverId) < command_wire::kMaxLogicalDrives;
}

}  // namespace

const OperationRules kMp133OperationRules{kMp133Module, DRIVER_KIND_MP133, {}, true, true};

LogicalDriveRecord& Mp133Backend::RebuildOwner(LogicalDriveRecord& ld) {
  const DriveLink* first = ld.members.head();
  if (first && first->drive && first->drive->logicalDrive) return *first->drive->logicalDrive;
  return ld;
}

std::vector<size_t> Mp133Backend::RebuildSlots(const LogicalDriveRecord& ld) {
  std::vector<size_t> slots{ld.number};
  const SpanLink* first = ld.spans.head();
  if (!first || !first->span) return slots;
  for (const LogicalDriveLink& l : first->span->logicalDrives)
    if (l.logicalDrive && l.logicalDrive != &ld && l.logicalDrive->number < kOperationSlots)
      slots.push_back(l.logicalDrive->number);
  return slots;
}

uint8_t Mp133Backend::ListCode(uint32_t driverDrive) {
  const uint32_t busType = db() ? db()->FirstBusType() : kBusParallelAta;
  return uint8_t(ToClientDriveCode(busType, driverDrive));
}

DriverResult Mp133Backend::ActivityControl(std::unique_lock<DatabaseMutex>& held, uint32_t stepType,
                                           uint32_t source, uint32_t target, uint8_t id) {
  ConfigDatabase* db = database();
  if (!db) return DriverResult::Failed();
  const uint32_t busType = db->FirstBusType();
  mp133::ActivityControl c;
  c.stepType = stepType;
  c.sourceDrive = FromClientDriveCode(busType, source);
  c.targetDrive = FromClientDriveCode(busType, target);
  c.logicalDriveId = mp133::kNoLogicalDrive;
  // The logical drive whose activity a stop waits for.
  int32_t chosen = -1;
  if (stepType == command_wire::kStepCheck ||
      (stepType == command_wire::kStepStop && id != mp133::kNoLogicalDrive)) {
    const LogicalDriveRecord* ld = db->FindLogicalDriveById(id);
    if (!ld || !ValidId(ld->driverId)) return DriverResult::Failed();
    chosen = ld->driverId;
  } else if (stepType == command_wire::kStepStop) {
    command_wire::AdapterStatus status;
    if (ReadAdapterStatus(&status, false) != 0) return DriverResult::Failed();
    const PhysicalDriveRecord* drive = FindDriveByPosition(*db, 0, c.sourceDrive);
    if (!drive || !drive->span) return DriverResult::Failed();
    for (const LogicalDriveLink& l : drive->span->logicalDrives) {
      if (!l.logicalDrive || !ValidId(l.logicalDrive->driverId)) continue;
      if (IsRebuild(status.ActivityCode(size_t(l.logicalDrive->driverId)))) {
        chosen = l.logicalDrive->driverId;
        break;
      }
    }
    if (chosen < 0) return DriverResult::Failed();
  }
  if (chosen >= 0) c.logicalDriveId = uint8_t(chosen);
  if (int r = channel_.Send(__LINE__, command_wire::DRVCMD_ACTIVITY_CONTROL,
                            mp133::EncodeActivityControl(c), nullptr);
      r != 0)
    return DriverResult::FromStatus(r);
  if (stepType != command_wire::kStepStop) return DriverResult::Ok();

  return engine_.WaitStopped(held, [&]() -> std::optional<bool> {
    command_wire::AdapterStatus status;
    if (ReadAdapterStatus(&status, false) != 0) return std::nullopt;
    return status.ActivityCode(size_t(chosen)) == command_wire::kActivityNone;
  });
}

DriverResult Mp133Backend::SendStart(std::unique_lock<DatabaseMutex>& held, const WorkerOrders& o,
                                     size_t pair) {
  const uint8_t id =
      o.activity == command_wire::kActivityCheck ? uint8_t(o.driverId) : mp133::kNoLogicalDrive;
  return ActivityControl(held, command_wire::StepOf(o.activity), o.sources[pair], o.targets[pair],
                         id);
}

DriverResult Mp133Backend::SendStop(std::unique_lock<DatabaseMutex>& held, uint32_t activity,
                                    int32_t driverId, uint32_t source, uint32_t target) {
  // A rebuild of a degraded drive is stopped through its source drive.
  const uint8_t id =
      activity == command_wire::kActivityRebuild ? mp133::kNoLogicalDrive : uint8_t(driverId);
  return ActivityControl(held, command_wire::kStepStop, source, target, id);
}

StepState Mp133Backend::ReadStep(const WorkerOrders& o, size_t pair) {
  // Records are looked up again at every look: a refresh may have
  // replaced them meanwhile.
  ConfigDatabase& db = *database();
  command_wire::AdapterStatus status;
  if (ReadAdapterStatus(&status, false) != 0) return StepState::kUnreadable;
  std::vector<LogicalDriveRecord*> lds;
  if (o.activity == command_wire::kActivityCheck) {
    LogicalDriveRecord* ld = db.FindLogicalDriveById(o.driverId);
    if (!ld || !ValidId(o.driverId)) return StepState::kFailed;
    lds.push_back(ld);
  } else {
    // The driver runs a rebuild for every logical drive on the span it copies.
    const uint32_t source = FromClientDriveCode(db.FirstBusType(), o.sources[pair]);
    PhysicalDriveRecord* drive = FindDriveByPosition(db, 0, source);
    if (!drive || !drive->span) return StepState::kFailed;
    for (LogicalDriveLink& l : drive->span->logicalDrives)
      if (l.logicalDrive && ValidId(l.logicalDrive->driverId)) lds.push_back(l.logicalDrive);
    if (lds.empty()) return StepState::kFailed;
  }
  const bool running = std::any_of(lds.begin(), lds.end(), [&](const LogicalDriveRecord* ld) {
    const uint32_t code = status.ActivityCode(size_t(ld->driverId));
    return o.activity == command_wire::kActivityCheck ? code == command_wire::kActivityCheck
                                                      : IsRebuild(code);
  });
  if (running) return StepState::kRunning;
  uint32_t completion = 0;
  for (size_t k = 0; k < lds.size(); ++k) {
    mp133::ActivityProgress p;
    if (ReadOperationProgress(*lds[k], &p) != 0) return StepState::kUnreadable;
    if (k == 0 || p.completion == command_wire::kCompletionAborted) completion = p.completion;
  }
  return completion == command_wire::kCompletionSucceeded ? StepState::kDone : StepState::kFailed;
}

std::optional<OperationEnd> Mp133Backend::ReadEnd(LogicalDriveRecord& ld, bool /*rebuild*/) {
  mp133::ActivityProgress p;
  if (ReadOperationProgress(ld, &p) != 0) return std::nullopt;
  OperationEnd end;
  end.completed = p.completion == command_wire::kCompletionSucceeded;
  end.errors = p.errorCount;
  end.mismatches = p.mismatchCount;
  end.result = p.completion;
  return end;
}

}  // namespace orvik
