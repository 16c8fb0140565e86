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
#include <optional>
#include <string>
#include <vector>

#include "driver/backend_context.h"
#include "driver/driver_backend.h"
#include "driver/mp/mp_activity_info.h"
#include "driver/mp/wire/mp_activity.h"
#include "driver/mp/wire/mp_configuration.h"
#include "driver/mp/wire/mp_drive_list.h"
#include "driver/mp/wire/mp_status_block.h"
#include "driver/mp/wire/mp_transport.h"
#include "driver/operation_tuning.h"
#include "driver/shared/command_channel.h"
#include "driver/shared/controller_event_log.h"
#include "driver/shared/drive_hot_plug.h"
#include "driver/shared/operation_activity.h"
#include "driver/shared/operation_backend.h"
#include "driver/shared/operation_slots.h"
#include "log/message_log.h"
#include "log/operation_events.h"
#include "platform/env.h"

namespace orvik {

inline constexpr const char* kMpModule = "DriverAccessMPLinux";
inline constexpr int kMpLogicalDriveAllocationExitStatus = 100;

// The driver's view of one controller as the scans compare it with the
// database: the configuration and both lists, read before anything changes.
// Packs requests with the MP command table in the variant detection chose.
class MpRequestBuilder final : public RequestBuilder {
 public:
  std::optional<command_wire::CommandRequest> Build(command_wire::Form form, uint32_t code,
                                                    std::span<const uint8_t> payload,
                                                    command_wire::Access access) const override;
  // Set only by detection, before any other thread sends.
  void SetVariant(mp::Variant v) { variant_.store(v); }
  mp::Variant variant() const { return variant_.load(); }

 private:
  std::atomic<mp::Variant> variant_{mp::Variant::kB};
};

struct MpSnapshot {
  mp::Configuration configuration;
  mp::DriveList hotSpares;
  mp::DriveList unassigned;
};

extern const OperationRules kMpOperationRules;

class MpBackend final : public OperationBackend {
 public:
  explicit MpBackend(const BackendContext& context);
  // Detaches and joins every worker still running.
  ~MpBackend() override;

  void Connected() override;
  int Detect() override;
  DriverResult Shutdown() override;
  DriverResult ProbeDriver() override;
  Reopened Reopen() override;
  DriverResult SetDriverOptions(const OptionsRecord& options) override;
  ControllerTypeRead GetControllerType() override;
  DriverResult GetDriverVersion(DriverVersion* out) override;
  // The older model: the driver has no IRCD query, and the build needs a
  // version, so it is filled in from command 2 by ReadLogicalDrives.
  DriverResult GetIrcdVersion(IrcdVersion* out) override;
  std::optional<DriverInfo> GetDriverInfo() override;

  DriverResult ReadControllers() override;
  DriverResult ReadLogicalDrives() override;
  DriverResult ReadPhysicalDrives() override;

  DriverResult GetDrivesWithErrors(std::vector<PhysicalDriveRecord*>* drives) override;
  ErrorLogResult ReadDriveErrorLog(PhysicalDriveRecord& drive) override;
  DrivePoll PollPhysicalDriveStates() override;
  DriveScan CheckInsertedDrives() override;
  DriveScan CheckDriveChanges() override;
  bool CheckSmartStatus() override;
  bool SetSmartEnabled(bool on) override;

  // Background operations: see OperationBackend.

  DriverResult FailDrive(PhysicalDriveRecord& drive) override;
  DriverResult MakeHotSpare(PhysicalDriveRecord& drive) override;
  DriverResult SendDriveCommand44(PhysicalDriveRecord& drive) override;
  DriverResult SendDriveCommand45(PhysicalDriveRecord& drive) override;

  DriverResult ReadEventLogStatus(bool force) override;
  DriverResult ClearEventLog() override;
  DriverResult ResetEventLog() override;
  void StartEventLogCollection() override;
  DriverResult GetEventLogInfo(EventLogInfo* info) override;
  DriverResult ReadEventLogEntry(uint32_t index, EventEntry* entry) override;

  std::optional<std::string> GetMountPoints(const LogicalDriveRecord& ld) override;

  CommandChannel& channel() { return channel_; }

  // ---- Shared with the operations ----
  // Status block, then command 9 while a step runs. 0, or -1.
  int ReadActivityInfo(LogicalDriveRecord& ld, OperationActivity* info) override;
  int ReadStatusBlock(mp::StatusBlock* out);
  ConfigDatabase* database() const { return db(); }
  const DriverServices& services() const { return context_.services; }
  MessageLog& log() { return log_; }
  // The settings record, or the defaults without a settings store.
  OptionsRecord CurrentSettings() const;
  const OperationTuning& tuning() const { return tuning_; }

 private:
  ConfigDatabase* db() const;
  ControllerRecord* AddressedController() const;
  int OutOfMemory(int line, int status);

  int ReadConfiguration(mp::Configuration* out);
  int ReadDriveList(uint32_t code, mp::DriveList* out);
  int ReadSnapshot(MpSnapshot* out);
  // The usable entries of a configuration (at most 4); an entry numbered 4
  // or more (it indexes the status block) is left out with one log line.
  std::vector<const mp::LogicalDriveEntry*> UsableEntries(const mp::Configuration& c);
  DriverResult DriveCommand(int line, uint32_t code, const PhysicalDriveRecord& drive);
  // The status block shows no drive at its position: it gets no command.
  static bool KnownGone(const PhysicalDriveRecord& drive) { return drive.state == kDriveOffline; }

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
  // The spare-pool half of CheckDriveChanges.
  int ScanSparePool(bool* changed);
  bool KnownBeforeScan(uint32_t position) const;
  // After both scans: a drive known before whose position is empty now
  // was removed, a drive at a position unknown before was inserted.
  void ReportScanChanges();
  void StartCollectionIfLogged();
  // The detection route; on success the channel takes the form and
  // variant that reached the descriptor returned.
  int DetectOnProbe(MessageLog* log);
  // Command 8. For a stop, then waits (bounded) until the driver shows no
  // activity for `driverId`. `held` is the caller's hold.
  DriverResult ActivityControl(std::unique_lock<DatabaseMutex>& held, uint32_t operation,
                               uint32_t source, uint32_t target, int32_t driverId);
  DriverResult SendStart(std::unique_lock<DatabaseMutex>& held, const WorkerOrders& o,
                         size_t pair) override;
  DriverResult SendStop(std::unique_lock<DatabaseMutex>& held, uint32_t activity, int32_t driverId,
                        uint32_t source, uint32_t target) override;
  StepState ReadStep(const WorkerOrders& o, size_t pair) override;
  // Command 10, or else the worker's account.
  std::optional<OperationEnd> ReadEnd(LogicalDriveRecord& ld, bool rebuild) override;
  void Trace(uint32_t traceClass, const std::string& text) { log_.TraceMessage(traceClass, text); }

  BackendContext context_;
  Env& env_;
  MessageLog& log_;
  const DriverHandle& handle_;
  MpRequestBuilder requests_;
  CommandChannel channel_;
  std::unique_ptr<ControllerEventLog> eventLog_;  // made once connected
  // The drives known before a CheckInsertedDrives, for the
  // CheckDriveChanges that follows it and reports what left and joined.
  std::vector<LeavingDrive> knownBeforeScan_;
  bool scanReportPending_ = false;
  // By position code: the state a drive had before the status block showed
  // it gone, so that its removal names what was lost.
  std::array<std::optional<uint32_t>, mp::kStatusEntries> stateBeforeGone_{};
  // Logical-drive numbers already refused (guarded by the database lock).
  std::vector<uint32_t> refusedNumbers_;
  const OperationTuning& tuning_;  // the facade's
};

}  // namespace orvik
