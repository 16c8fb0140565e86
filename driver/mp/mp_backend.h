// The backend of the second driver generation (DRIVER_KIND_MP): reads the
// controllers, the logical drives and their member slots (command 2), the
// hot-spare and unassigned lists (19, 20) into the database, follows drive
// states and error logs through the status block (41), insertions and
// removals through the two drive scans, and carries the drive, SMART and
// event-log commands. The driver's commands carry no controller number,
// so everything but the adapter list describes the first controller.
//
// Source module name in messages: "DriverAccessMPLinux".
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/daemon_flags.h"
#include "driver/command_channel.h"
#include "driver/driver_backend.h"
#include "driver/driver_handle.h"
#include "driver/mp/wire/mp_activity.h"
#include "driver/mp/wire/mp_configuration.h"
#include "driver/mp/wire/mp_drive_list.h"
#include "driver/mp/wire/mp_status_block.h"
#include "driver/mp133_event_log.h"
#include "log/message_log.h"
#include "log/operation_events.h"
#include "platform/env.h"

namespace orvik {

class DriverFacade;

inline constexpr const char* kMpModule = "DriverAccessMPLinux";
inline constexpr int kMpLogicalDriveAllocationExitStatus = 100;

// The driver's view of one controller as the scans compare it with the
// database: the configuration and both lists, read before anything changes.
struct MpSnapshot {
  mp::Configuration configuration;
  mp::DriveList hotSpares;
  mp::DriveList unassigned;
};

class MpBackend final : public DriverBackend {
 public:
  MpBackend(DriverFacade& facade, Env& env, MessageLog& log, DriverHandle& handle);

  int DetectDriver() override;
  int CloseDriver() override;
  int SetDriverOptions(const OptionsRecord& options) override;
  int GetControllerType() override;
  int GetDriverVersion(DriverVersion* out) override;
  // The older model: the driver has no IRCD query, and the build needs a
  // version, so it is filled in from command 2 by ReadLogicalDrives.
  int GetIrcdVersion(IrcdVersion* out) override;
  std::optional<DriverInfo> GetDriverInfo() override;

  int ReadControllers() override;
  int ReadLogicalDrives() override;
  int ReadPhysicalDrives() override;

  int GetDrivesWithErrors(std::vector<PhysicalDriveRecord*>* drives) override;
  int ReadDriveErrorLog(PhysicalDriveRecord& drive) override;
  int RefreshLogicalDriveState(LogicalDriveRecord& ld, bool build, bool* changed,
                               bool* refresh) override;
  int PollPhysicalDriveStates(std::vector<PhysicalDriveRecord*>* drives, bool* refresh) override;
  int CheckInsertedDrives(bool* changed) override;
  int CheckDriveChanges(bool* changed) override;
  bool CheckSmartStatus() override;
  bool SetSmartEnabled(bool on) override;

  int FailDrive(PhysicalDriveRecord& drive) override;
  int MakeHotSpare(PhysicalDriveRecord& drive) override;
  int SendDriveCommand44(PhysicalDriveRecord& drive) override;
  int SendDriveCommand45(PhysicalDriveRecord& drive) override;

  int ReadEventLogStatus(bool force) override;
  int ClearEventLog() override;
  int ResetEventLog() override;
  void StartEventLogCollection() override;
  int GetEventLogInfo(mp133::EventLogInfo* info) override;
  int ReadEventLogEntry(uint32_t index, mp133::EventEntry* entry) override;

  std::optional<std::string> GetMountPoints(const LogicalDriveRecord& ld) override;

  CommandChannel& channel() { return channel_; }

 private:
  ConfigDatabase* db() const;
  ControllerRecord* AddressedController() const;
  int OutOfMemory(int line, int status);

  int ReadConfiguration(mp::Configuration* out);
  int ReadDriveList(uint32_t code, mp::DriveList* out);
  int ReadStatusBlock(mp::StatusBlock* out);
  int ReadSnapshot(MpSnapshot* out);
  // The usable entries of a configuration; an entry numbered 4 or more
  // (it indexes the status block) is left out with one log line.
  std::vector<const mp::LogicalDriveEntry*> UsableEntries(const mp::Configuration& c);
  int DriveCommand(int line, uint32_t code, const PhysicalDriveRecord& drive);

  // A record built from an MpDriveRecord, linked to the controller and in
  // the drive list; null when memory ran out (already reported).
  PhysicalDriveRecord* AddDrive(ControllerRecord& controller, const mp::DriveRecord& record,
                                uint32_t memberIndex);
  LogicalDriveRecord* SparePool(bool create);
  PhysicalDriveRecord* DriveAt(uint32_t position) const;
  // Adds the logical drives of entries not yet in the database.
  int AddLogicalDrives(ControllerRecord& controller, const mp::Configuration& c);
  void MapDevicePaths();
  // Members of a mirror pair slot by slot: (2k, 2k + 1) partners when both
  // are present.
  void LinkPartners(LogicalDriveRecord& ld, const mp::LogicalDriveEntry& entry);
  void Trace(uint32_t traceClass, const std::string& text) { log_.TraceMessage(traceClass, text); }

  DriverFacade& facade_;
  Env& env_;
  MessageLog& log_;
  DriverHandle& handle_;
  CommandChannel channel_;
  // The shared event-log commands, made at first use once the database is
  // connected (the collector thread and the main thread both get here).
  Mp133EventLog* EventLog();
  std::once_flag eventLogMade_;
  std::unique_ptr<Mp133EventLog> eventLog_;
  // Position codes of the drives known before a CheckInsertedDrives, for
  // the CheckDriveChanges that follows it.
  std::vector<uint32_t> knownBeforeScan_;
};

}  // namespace orvik
