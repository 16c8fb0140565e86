// For driver-level tests: the daemon's driver side below a temporary root
// (the flags, the database, the event ring, the activity log and the facade
// connected to them; no settings store) on the driver device and system
// services a bed chooses. Header-only.
#pragma once

#include <memory>
#include <vector>

#include "common/daemon_flags.h"
#include "database/config_database.h"
#include "driver/driver_facade.h"
#include "log/activity_log.h"
#include "log/event_ring.h"
#include "log/message_log.h"
#include "log/operation_events.h"
#include "platform/env.h"
#include "tests/harness/harness.h"

namespace orvik::test {

class DriverSideBed {
 public:
  TempRoot root_;
  std::unique_ptr<Env> env_;
  std::unique_ptr<MessageLog> log_;
  DaemonFlags flags_;
  ConfigDatabase db_{flags_};
  EventRing events_;
  ProgressLock progressLock_;
  std::unique_ptr<ActivityLog> activityLog_;
  std::unique_ptr<DriverFacade> facade_;
  // What the driver side asked the process to end with.
  std::vector<int> exitStatuses_;

 protected:
  void ConnectDriverSide(std::unique_ptr<Env> env) {
    env_ = std::move(env);
    log_ = std::make_unique<MessageLog>(*env_);
    activityLog_ = std::make_unique<ActivityLog>(env_->paths(), log_.get());
    facade_ = std::make_unique<DriverFacade>(*env_, *log_, flags_);
    facade_->Connect(WireDriverServices(db_, events_, *activityLog_, progressLock_, nullptr,
                                        [this](int status) { exitStatuses_.push_back(status); }));
  }
};

}  // namespace orvik::test
