// The daemon's PollOperations: the driver facade, and the database builder
// for the refresh and the recreate after the driver came back.
#pragma once

#include "driver/database_builder.h"
#include "driver/driver_facade.h"
#include "driver/driver_services.h"
#include "monitor/poll_operations.h"

namespace orvik {

// Answers the poll steps' requests by passing them to the driver facade, and those that reread the
// database to the builder. Most of the facade's result objects are flattened into int codes and
// optional out parameters on the way, while start, stop, probe and reconnect results pass
// unchanged. It keeps nothing but the two references, so both objects must outlive it.
class FacadePollOperations : public PollOperations {
 public:
  FacadePollOperations(DriverFacade& facade, DatabaseBuilder& builder)
      : facade_(facade), builder_(builder) {}

  int GetDrivesWithErrors(std::vector<PhysicalDriveRecord*>* drives) override {
    return facade_.GetDrivesWithErrors(drives).code();
  }
  int ReadDriveErrorLog(PhysicalDriveRecord& drive) override {
    return facade_.ReadDriveErrorLog(drive).result.code();
  }
  int ReadBadBlockLog(PhysicalDriveRecord& drive) override {
    return facade_.ReadBadBlockLog(drive).code();
  }
  int FailDrive(PhysicalDriveRecord& drive) override { return facade_.FailDrive(drive).code(); }
  StartResult StartRebuild(LogicalDriveRecord& ld, uint8_t origin) override {
    return facade_.StartRebuild(ld, origin);
  }
  StopResult StopRebuild(LogicalDriveRecord& ld) override { return facade_.StopRebuild(ld); }
  std::vector<uint32_t> TakeStoppedRebuilds() override { return facade_.TakeStoppedRebuilds(); }
  int PollPhysicalDriveStates(std::vector<PhysicalDriveRecord*>* changed, bool* refresh) override {
    DrivePoll r = facade_.PollPhysicalDriveStates();
    // Either pointer may be null when the caller does not want that part; the list is moved out of
    // the local result.
    if (changed) *changed = std::move(r.changed);
    if (refresh) *refresh = r.refresh;
    // A failed poll gives -1 even when a refresh was asked for; otherwise 1 asks for one and 0
    // does not. *refresh carries the request in either case.
    return !r.result.ok() ? -1 : (r.refresh ? 1 : 0);
  }
  int RefreshLogicalDriveState(LogicalDriveRecord& ld, bool initial, bool* changed,
                               bool* refresh) override {
    const LogicalDriveRefresh r = facade_.RefreshLogicalDriveState(ld, initial);
    if (changed) *changed = r.changed;
    if (refresh) *refresh = r.refresh;
    // The status goes through as the facade gave it, unlike the -1, 1 or 0 made up for the
    // physical drives.
    return r.status;
  }
  bool CheckSmartStatus() override { return facade_.CheckSmartStatus(); }
  bool HasDriverInfo() override { return facade_.driverInfo().has_value(); }
  int ReadEventLogStatus(bool force) override { return facade_.ReadEventLogStatus(force).code(); }
  int RefreshDatabase() override { return builder_.RefreshDatabase(); }

  DriverLinkTally LinkTally() override { return facade_.link().Snapshot(); }
  DriverResult ProbeDriver() override { return facade_.ProbeDriver(); }
  DriverResult ReconnectDriver() override { return facade_.ReconnectDriver(); }
  int RecreateDatabase() override { return builder_.ReadAgainAfterDriverReturned(); }

 private:
  DriverFacade& facade_;
  DatabaseBuilder& builder_;
};

}  // namespace orvik
