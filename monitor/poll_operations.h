// What the monitoring steps ask of the rest of the daemon: the driver
// facade's poll and command operations and the database refresh. The
// daemon passes FacadePollOperations; the signatures follow the facade's.
// Every call is made on the main thread with the database lock held.
#pragma once

#include <cstdint>
#include <vector>

#include "database/records.h"
#include "driver/driver_result.h"
#include "driver/shared/driver_link.h"
#include "driver/types.h"

namespace orvik {

class PollOperations {
 public:
  virtual ~PollOperations() = default;

  // The drives with new error-log entries; 0 or negative.
  virtual int GetDrivesWithErrors(std::vector<PhysicalDriveRecord*>* drives) = 0;
  // Replace the drive's error log or bad-block list; 0 or negative.
  virtual int ReadDriveErrorLog(PhysicalDriveRecord& drive) = 0;
  virtual int ReadBadBlockLog(PhysicalDriveRecord& drive) = 0;
  virtual int FailDrive(PhysicalDriveRecord& drive) = 0;
  // `origin` 1: started by the daemon itself.
  virtual StartResult StartRebuild(LogicalDriveRecord& logicalDrive, uint8_t origin) = 0;
  virtual StopResult StopRebuild(LogicalDriveRecord& logicalDrive) = 0;
  // The logical drives whose rebuild was stopped (by a client or the error
  // threshold) since the last call.
  virtual std::vector<uint32_t> TakeStoppedRebuilds() { return {}; }

  // The drives whose state changed, and whether the drive population
  // changed; both are cleared first, so a failing call reports nothing.
  virtual int PollPhysicalDriveStates(std::vector<PhysicalDriveRecord*>* changed,
                                      bool* refresh) = 0;
  virtual int RefreshLogicalDriveState(LogicalDriveRecord& logicalDrive, bool initial,
                                       bool* changed, bool* refresh) = 0;
  virtual bool CheckSmartStatus() = 0;
  // The driver information block was obtained at start.
  virtual bool HasDriverInfo() = 0;
  virtual int ReadEventLogStatus(bool force) = 0;

  virtual int RefreshDatabase() = 0;

  // Watching the driver itself (the defaults: a driver that always
  // answers). Every command's outcome so far.
  virtual DriverLinkTally LinkTally() { return {}; }
  // Whether the driver still answers.
  virtual DriverResult ProbeDriver() { return DriverResult::Ok(); }
  // Reopens the driver by its detection route.
  virtual DriverResult ReconnectDriver() { return DriverResult::Failed(); }
  // After the driver came back: the database read anew, operations that
  // ran before kept so that their end is still reported. 0 or negative.
  virtual int RecreateDatabase() { return 0; }
};

}  // namespace orvik
