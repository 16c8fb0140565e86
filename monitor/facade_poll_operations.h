// The daemon's PollOperations: the driver facade, and the database builder
// for the refresh.
#pragma once

#include "driver/driver_facade.h"
#include "driver/driver_services.h"
#include "monitor/poll_operations.h"

namespace orvik {

class FacadePollOperations : public PollOperations {
 public:
  FacadePollOperations(DriverFacade& facade, DatabaseRefresher& refresher)
      : facade_(facade), refresher_(refresher) {}

  int GetDrivesWithErrors(std::vector<PhysicalDriveRecord*>* drives) override {
    return facade_.GetDrivesWithErrors(drives);
  }
  int ReadDriveErrorLog(PhysicalDriveRecord& drive) override {
    return facade_.ReadDriveErrorLog(drive);
  }
  int ReadBadBlockLog(PhysicalDriveRecord& drive) override {
    return facade_.ReadBadBlockLog(drive);
  }
  int FailDrive(PhysicalDriveRecord& drive) override { return facade_.FailDrive(drive); }
  int StartRebuild(LogicalDriveRecord& ld, uint8_t origin) override {
    return facade_.StartRebuild(ld, origin);
  }
  int StopRebuild(LogicalDriveRecord& ld) override { return facade_.StopRebuild(ld); }
  int PollPhysicalDriveStates(std::vector<PhysicalDriveRecord*>* changed, bool* refresh) override {
    if (changed) changed->clear();
    if (refresh) *refresh = false;
    return facade_.PollPhysicalDriveStates(changed, refresh);
  }
  int RefreshLogicalDriveState(LogicalDriveRecord& ld, bool initial, bool* changed,
                               bool* refresh) override {
    return facade_.RefreshLogicalDriveState(ld, initial, changed, refresh);
  }
  bool CheckSmartStatus() override { return facade_.CheckSmartStatus(); }
  bool HasDriverInfo() override { return facade_.driverInfo().has_value(); }
  int ReadEventLogStatus(bool force) override { return facade_.ReadEventLogStatus(force); }
  int RefreshDatabase() override { return refresher_.RefreshDatabase(); }

 private:
  DriverFacade& facade_;
  DatabaseRefresher& refresher_;
};

}  // namespace orvik
