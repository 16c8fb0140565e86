// One driver generation's implementation of the driver operations. The
// facade calls the backend of the detected kind and adds its own flag
// effects; a backend overrides what its driver has. This class itself is
// the backend of no driver: every operation it does not override answers
// as "not there": not done without an errno, false, none, or nothing for
// operations without a result. It stands in while no driver is open.
//
// The facade owns the driver handle: Detect and Reopen hand a descriptor
// over, the facade stores it and closes it after Shutdown.
//
// Records passed in belong to the ConfigDatabase; the caller holds the
// database lock for the duration of the call (see ConfigDatabase).
#pragma once

#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "database/config_database.h"
#include "driver/driver_result.h"
#include "driver/types.h"
#include "settings/options_record.h"

namespace orvik {

inline constexpr int kNotSupported = -1;

// What a poll of the drive states found: the drives whose state changed,
// and whether the drive population changed (a refresh is due).
struct DrivePoll {
  DriverResult result = DriverResult::Ok();
  std::vector<PhysicalDriveRecord*> changed;
  bool refresh = false;
  DrivePoll& With(DriverResult r) {
    result = r;
    return *this;
  }
};

// What a drive scan found: done or not, and whether anything changed.
struct DriveScan {
  DriverResult result = DriverResult::Ok();
  bool changed = false;
  DriveScan& With(DriverResult r) {
    result = r;
    return *this;
  }
};

// What a read of the controller type found: the type once read.
struct ControllerTypeRead {
  DriverResult result = DriverResult::Ok();
  int type = -1;
};

// What a reopen found: a descriptor that answers, or why there is none.
struct Reopened {
  DriverResult result = DriverResult::Ok();
  int fd = -1;
};

class DriverBackend {
 public:
  virtual ~DriverBackend() = default;

  // The daemon's services are connected: parts that work on the database
  // can be made. Before any thread but the daemon's own exists.
  virtual void Connected() {}
  // What this generation has; may change once the database is built.
  virtual DriverCapabilities capabilities() const { return {}; }

  // The generation's detection route: the descriptor found, or -1.
  virtual int Detect() { return -1; }
  // Stops the backend's own threads and waits for them; the facade then
  // closes the descriptor whatever the result.
  virtual DriverResult Shutdown() { return DriverResult::Failed(); }
  // Whether the open descriptor still reaches the driver. A backend that
  // has no way to ask counts as answering.
  virtual DriverResult ProbeDriver() { return DriverResult::Ok(); }
  // The detection route again, for a driver that stopped answering: a
  // fresh descriptor that answers, or why not. The descriptor in use stays
  // until the facade swaps them.
  virtual Reopened Reopen() { return {DriverResult::Failed(ENOSYS)}; }

  virtual DriverResult SetDriverOptions(const OptionsRecord&) { return DriverResult::Failed(); }
  virtual ControllerTypeRead GetControllerType() { return {DriverResult::Failed()}; }
  virtual DriverResult GetDriverVersion(DriverVersion*) { return DriverResult::Failed(); }
  virtual DriverResult GetIrcdVersion(IrcdVersion*) { return DriverResult::Failed(); }
  virtual DriverResult GetControllerFeatures(ControllerFeatures*) { return DriverResult::Failed(); }
  virtual std::optional<DriverInfo> GetDriverInfo() { return std::nullopt; }

  // Database build.
  virtual DriverResult ReadControllers() { return DriverResult::Failed(); }
  virtual DriverResult ReadLogicalDrives() { return DriverResult::Failed(); }
  virtual DriverResult ReadPhysicalDrives() { return DriverResult::Failed(); }

  // Polls. `refresh`: the driver asks for a database refresh.
  virtual DriverResult GetDrivesWithErrors(std::vector<PhysicalDriveRecord*>*) {
    return DriverResult::Failed();
  }
  virtual ErrorLogResult ReadDriveErrorLog(PhysicalDriveRecord&) {
    return {DriverResult::Failed()};
  }
  virtual DriverResult ReadBadBlockLog(PhysicalDriveRecord&) { return DriverResult::Failed(); }
  virtual LogicalDriveRefresh RefreshLogicalDriveState(LogicalDriveRecord&, bool /*build*/) {
    return {kNotSupported};
  }
  virtual DrivePoll PollPhysicalDriveStates() { return DrivePoll{}.With(DriverResult::Failed()); }
  virtual DriveScan CheckInsertedDrives() { return DriveScan{}.With(DriverResult::Failed()); }
  virtual DriveScan CheckDriveChanges() { return DriveScan{}.With(DriverResult::Failed()); }
  virtual void BeginDriveRescan() {}
  // true when a drive was removed.
  virtual bool RescanPhysicalDrives() { return false; }
  virtual void EndDriveRescan() {}
  virtual bool CheckSmartStatus() { return false; }
  virtual bool SetSmartEnabled(bool /*on*/) { return false; }

  // Background operations. StartRebuild finds the origin already stored in
  // the record's operationOrigin.
  virtual StartResult StartConsistencyCheck(LogicalDriveRecord&) { return StartResult::kRefused; }
  virtual StopResult StopConsistencyCheck(LogicalDriveRecord&) { return {DriverResult::Failed()}; }
  virtual StartResult StartRebuild(LogicalDriveRecord&) { return StartResult::kRefused; }
  virtual StartResult StartDriveRebuild(PhysicalDriveRecord&) { return StartResult::kRefused; }
  virtual StopResult StopRebuild(LogicalDriveRecord&) { return {DriverResult::Failed()}; }
  virtual DriverResult StartInitialization(LogicalDriveRecord&, bool /*full*/) {
    return DriverResult::Failed();
  }
  virtual StopResult StopInitialization(LogicalDriveRecord&) { return {DriverResult::Failed()}; }

  // Drive commands: not done answers the errno the driver gave, if any.
  virtual DriverResult FailDrive(PhysicalDriveRecord&) { return DriverResult::Failed(); }
  virtual DriverResult MakeHotSpare(PhysicalDriveRecord&) { return DriverResult::Failed(); }
  virtual DriverResult RestoreFailedDrive(PhysicalDriveRecord&) { return DriverResult::Failed(); }
  virtual DriverResult SendDriveCommand44(PhysicalDriveRecord&) { return DriverResult::Failed(); }
  virtual DriverResult SendDriveCommand45(PhysicalDriveRecord&) { return DriverResult::Failed(); }
  virtual DriverResult StartTimedDriveCommand(uint32_t /*driveId*/) {
    return DriverResult::Failed();
  }
  virtual DriverResult SendDriveCommand121(uint32_t /*value*/) { return DriverResult::Failed(); }

  // Controller event log.
  virtual DriverResult ReadEventLogStatus(bool /*force*/) { return DriverResult::Failed(); }
  virtual DriverResult ClearEventLog() { return DriverResult::Failed(); }
  virtual DriverResult ResetEventLog() { return DriverResult::Failed(); }
  virtual void StartEventLogCollection() {}
  virtual DriverResult GetEventLogInfo(EventLogInfo*) { return DriverResult::Failed(); }
  virtual DriverResult ReadEventLogEntry(uint32_t /*index*/, EventEntry*) {
    return DriverResult::Failed();
  }

  // Configuration sector, controller settings block, pass-through.
  virtual DriverResult ReadConfigSector(ConfigSector*) { return DriverResult::Failed(); }
  virtual DriverResult WriteConfigSector(const ConfigSector&) { return DriverResult::Failed(); }
  virtual DriverResult ReadControllerSettings(ControllerSettings*) {
    return DriverResult::Failed();
  }
  virtual DriverResult WriteControllerSettings(const ControllerSettings&) {
    return DriverResult::Failed();
  }
  // The reply overwrites `data`.
  virtual DriverResult SendDriverCommand(uint32_t /*selector*/, std::span<uint8_t> /*data*/) {
    return DriverResult::Failed();
  }

  // Mount points of the logical drive's disk joined by ';', or none.
  virtual std::optional<std::string> GetMountPoints(const LogicalDriveRecord&) {
    return std::nullopt;
  }
};

}  // namespace orvik
