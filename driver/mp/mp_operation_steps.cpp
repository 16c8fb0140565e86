// The MP driver's steps of a rebuild or consistency check: the activity
// control command (8) that starts and stops a pair, the status block that
// shows it running, and the end report (command 10).
#include "driver/mp/mp_backend.h"

namespace orvik {
namespace {

// The status block is indexed by position; addresses name controller 0's
// drives 0 to 3.
size_t PositionOf(uint8_t address) { return size_t(address) % mp::kStatusEntries; }

}  // namespace

const OperationRules kMpOperationRules{kMpModule, DRIVER_KIND_MP, {}, false, false};

DriverResult MpBackend::ActivityControl(std::unique_lock<DatabaseMutex>& held, uint32_t operation,
                                        uint32_t source, uint32_t target, int32_t driverId) {
  if (driverId < 0 || size_t(driverId) >= mp::kStatusEntries) return DriverResult::Failed();
  mp::ActivityControl c;
  c.operation = operation;
  c.source = source;
  c.target = target;
  if (int r = channel_.Send(__LINE__, mp::DRVCMD_MP_ACTIVITY_CONTROL, mp::EncodeActivityControl(c),
                            nullptr);
      r != 0)
    return DriverResult::FromStatus(r);
  if (operation != command_wire::kStepStop) return DriverResult::Ok();

  return engine_.WaitStopped(held, [&]() -> std::optional<bool> {
    mp::StatusBlock status;
    if (ReadStatusBlock(&status) != 0) return std::nullopt;
    return status.activities[size_t(driverId)] == command_wire::kActivityNone;
  });
}

DriverResult MpBackend::SendStart(std::unique_lock<DatabaseMutex>& held, const WorkerOrders& o,
                                  size_t pair) {
  return ActivityControl(held, command_wire::StepOf(o.activity), o.sources[pair], o.targets[pair],
                         o.driverId);
}

DriverResult MpBackend::SendStop(std::unique_lock<DatabaseMutex>& held, uint32_t /*activity*/,
                                 int32_t driverId, uint32_t source, uint32_t target) {
  return ActivityControl(held, command_wire::kStepStop, source, target, driverId);
}

StepState MpBackend::ReadStep(const WorkerOrders& o, size_t pair) {
  mp::StatusBlock status;
  if (ReadStatusBlock(&status) != 0) return StepState::kUnreadable;
  if (status.activities[size_t(o.driverId)] != command_wire::kActivityNone)
    return StepState::kRunning;
  // The driver brings the target in sync as the step ends; one left out of
  // sync was aborted.
  return status.driveStates[PositionOf(o.targets[pair])] == kDriveOnline ? StepState::kDone
                                                                         : StepState::kFailed;
}

std::optional<OperationEnd> MpBackend::ReadEnd(LogicalDriveRecord& ld, bool /*rebuild*/) {
  CommandReply reply;
  std::optional<mp::ActivityResult> result;
  if (channel_.Send(__LINE__, command_wire::DRVCMD_ACTIVITY_PROGRESS,
                    mp::EncodeActivityResultRequest(uint32_t(ld.driverId)), &reply) == 0)
    result = mp::DecodeActivityResult(reply.payload);
  OperationEnd end;
  if (result) {
    end.completed = result->result != command_wire::kCompletionAborted;
    end.errors = result->errorCount;
    end.mismatches = result->mismatchCount;
    end.result = result->result;
  } else {
    // Without the driver's report, the worker's own account.
    end.completed = slots_[ld.number].succeeded.load();
    end.errors = ld.operationErrors;
    end.reported = false;
  }
  return end;
}

}  // namespace orvik
