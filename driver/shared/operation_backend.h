// The background operations of a numbered-command backend: the backend
// operations of rebuilds, consistency checks and the state refresh, served
// by the one engine; the generation derives from this and gives its steps.
// Callers hold the database lock; the starts and stops release it while
// they wait for a worker.
#pragma once

#include "driver/backend_context.h"
#include "driver/driver_backend.h"
#include "driver/shared/operation_engine.h"

namespace orvik {

class OperationBackend : public DriverBackend, protected OperationSteps {
 public:
  LogicalDriveRefresh RefreshLogicalDriveState(LogicalDriveRecord& ld, bool build) override {
    return engine_.Refresh(ld, build);
  }
  StartResult StartConsistencyCheck(LogicalDriveRecord& ld) override {
    return engine_.StartConsistencyCheck(ld);
  }
  StopResult StopConsistencyCheck(LogicalDriveRecord& ld) override {
    return engine_.StopConsistencyCheck(ld);
  }
  StartResult StartRebuild(LogicalDriveRecord& ld) override { return engine_.StartRebuild(ld); }
  StartResult StartDriveRebuild(PhysicalDriveRecord& drive) override {
    return engine_.StartDriveRebuild(drive);
  }
  StopResult StopRebuild(LogicalDriveRecord& ld) override { return engine_.StopRebuild(ld); }

  // The workers' slots, shared with the generation's other workers.
  OperationSlots& slots() { return slots_; }

 protected:
  OperationBackend(const BackendContext& context, const OperationRules& rules)
      : engine_(*this, rules,
                {context.log, context.flags, context.services, context.tuning, slots_}) {}

  OperationSlots slots_;
  OperationEngine engine_;
};

}  // namespace orvik
