// For tests: the daemon's driver side (facade, database, builder, reports)
// against the simulated controller running in-process below a temporary
// root. Header-only; not part of the library.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/daemon_flags.h"
#include "database/config_database.h"
#include "database/database_build.h"
#include "driver/driver_facade.h"
#include "driver/mp133/mp133_backend.h"
#include "log/activity_log.h"
#include "log/event_ring.h"
#include "log/message_log.h"
#include "log/operation_events.h"
#include "platform/env.h"
#include "sim/simulator.h"
#include "tests/harness/harness.h"

namespace orvik::test {

// Wires the driver side of the daemon to a simulator in the same process, with its files below one
// temporary root. Start loads and starts the simulator, then builds the environment, logs, facade
// and builder on top of it; DetectAndBuild must follow before At can find drives. Tests steer the
// controller with Ctl and read the results through the text and event helpers.
class SimBed {
 public:
  // Starts the simulator on a shipped scenario and connects a facade to it.
  bool Start(const std::string& scenario) {
    auto loaded = sim::Simulator::FromFile(SourcePath("sim/scenarios/" + scenario));
    if (!loaded.ok()) {
      ADD_FAILURE() << loaded.message();
      return false;
    }
    sim_ = std::move(loaded.value());
    if (!sim_->Start(root_.path()).ok()) {
      ADD_FAILURE() << "simulator did not start";
      return false;
    }
    env_ = std::make_unique<Env>(EnvSettings{root_.path(), "unix:" + sim_->socketPath(),
                                             "file:" + (root_ / "wall"),
                                             "file:" + (root_ / "syslog")});
    log_ = std::make_unique<MessageLog>(*env_);
    activityLog_ = std::make_unique<ActivityLog>(env_->paths(), log_.get());
    facade_ = std::make_unique<DriverFacade>(*env_, *log_, flags_);
    builder_ = std::make_unique<DatabaseBuilder>(db_, *facade_, flags_);
    DriverServices s;
    s.database = &db_;
    s.events = &events_;
    s.activityLog = activityLog_.get();
    s.progressLock = &progressLock_;
    // Exit requests are only recorded, so the test process lives on and can check the status.
    s.requestExit = [this](int status) { exitStatuses_.push_back(status); };
    facade_->Connect(s);
    // The builder is constructed on the facade, and the facade needs the builder for refreshes, so
    // this link can only be made once both exist.
    facade_->SetDatabaseRefresher(builder_.get());
    return true;
  }
  // Detection and the start-up's information block, then the first build.
  int DetectAndBuild() {
    if (facade_->DetectDriver() != DRIVER_KIND_MP133) return -100;
    facade_->GetDriverInfo();
    return builder_->RunFirstBuild();
  }
  std::pair<bool, std::string> Ctl(const std::vector<std::string>& args) {
    auto r = sim_->Control(args);
    return {r.ok, r.text};
  }

  // The driver is closed while the simulator can still answer. The null checks cover a Start that
  // failed halfway.
  ~SimBed() {
    if (facade_) facade_->CloseDriver();
    facade_.reset();
    if (sim_) sim_->Stop();
  }

  std::string LogText() const {
    return FileExists(root_ / "var/log/Orvik.log") ? ReadFile(root_ / "var/log/Orvik.log") : "";
  }
  std::string WallText() const {
    return FileExists(root_ / "wall") ? ReadFile(root_ / "wall") : "";
  }
  std::vector<OperationEvent> Events() const {
    std::vector<OperationEvent> out;
    // Event numbers start at 1; a number that yields no event is skipped.
    for (uint32_t n = 1; n <= events_.eventCounter(); ++n)
      if (auto e = events_.GetEvent(n)) out.push_back(*e);
    return out;
  }
  PhysicalDriveRecord* At(uint32_t position) {
    // Position 3 gives channel 1 and device 1, position 2 gives channel 1 and device 0.
    return db_.FindPhysicalDrive(0, position >> 1, position & 1);
  }

  TempRoot root_;
  std::unique_ptr<sim::Simulator> sim_;
  std::unique_ptr<Env> env_;
  std::unique_ptr<MessageLog> log_;
  // Must stay declared before the database, which is initialized from it; members are constructed
  // in declaration order.
  DaemonFlags flags_;
  ConfigDatabase db_{flags_};
  EventRing events_;
  ProgressLock progressLock_;
  std::unique_ptr<ActivityLog> activityLog_;
  std::unique_ptr<DriverFacade> facade_;
  std::unique_ptr<DatabaseBuilder> builder_;
  std::vector<int> exitStatuses_;
};

}  // namespace orvik::test
